// Who the daemon lets in, and how it copes with clients that die or misbehave.
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

#include "Processes.h"

namespace rds::e2e {
namespace {

// Uids that exist nowhere: the policy alone decides about them.
constexpr uid_t kPermittedUid = 20001;
constexpr uid_t kStrangerUid = 20002;

// Counts matches, overlapping ones included, because the search resumes one character after each
// hit: "aa" is found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The frame count of the last readout line of a watch's output.
long long lastFrameCount(const std::string& out) {
    // For "x 412 frames y" this is the space after 412. The backward search stops at the space
    // before the 4, and atoll reads 412 and ends at the next space. Digits that begin the text
    // leave start at npos, and parsing begins at 0.
    const size_t at = out.rfind(" frames ");
    if (at == std::string::npos) return -1;
    size_t start = out.find_last_not_of("0123456789", at - 1);
    return std::atoll(out.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// Gives each test a folder, a client and room for a daemon. No daemon runs until the test calls
// startDaemon, which must come before client, spawnClient or startWatch, since all of them use
// mDaemon.
class DaemonTest : public ::testing::Test {
  protected:
    Result client(std::vector<std::string> args, uid_t uid = uid_t(-1)) {
        // The socket option goes in front of the command word: {"info"} becomes --socket, the
        // path, info.
        args.insert(args.begin(), {"--socket", mDaemon->socket()});
        return mClient.run(args, uid);
    }
    // Returns while the client is still running, for tests that need its pid, send it a signal or
    // let it run beside others. client() instead hands back the finished result.
    Child spawnClient(std::vector<std::string> args, uid_t uid = uid_t(-1)) {
        args.insert(args.begin(), {"--socket", mDaemon->socket()});
        return mClient.spawn(args, uid);
    }
    void startDaemon(std::vector<std::string> args = {}) {
        // The new Daemon is constructed before the assignment destroys an earlier one, so in a
        // test that starts two, both objects exist for a moment.
        mDaemon = std::make_unique<Daemon>(mDir, std::move(args));
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
    }
    // A watch that holds a session with a listener, once it says so.
    Child startWatch(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"watch"};
        args.insert(args.end(), extra.begin(), extra.end());
        Child watch = spawnClient(args);
        // EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a Child.
        EXPECT_TRUE(
                waitUntil([&] { return watch.out().find("watching") != std::string::npos; }, 30s))
                << watch.err() << mDaemon->log();
        return watch;
    }

    // Members are destroyed in reverse order, so the daemon goes first and the folder with its
    // socket and logs last.
    RuntimeDir mDir;
    Client mClient{mDir};
    std::unique_ptr<Daemon> mDaemon;
};

using AccessTest = DaemonTest;

TEST_F(AccessTest, UnprivilegedUidWithoutGrantIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run clients under other uids (setresuid)";
    // Uid 0 is granted as well as the permitted one; the stranger appears in no grant, so its
    // refusal comes from the policy.
    startDaemon({"--grant", "0", "--grant", std::to_string(kPermittedUid) + ":vesk"});

    // Spawned rather than run, because the expected log line contains the client's pid.
    Child info = spawnClient({"info"}, kStrangerUid);
    ASSERT_EQ(info.wait(30s), 4) << info.err();
    EXPECT_NE(info.err().find("permission denied"), std::string::npos) << info.err();
    EXPECT_NE(mDaemon->log().find("Permission Denied pid=" + std::to_string(info.pid()) +
                                  " uid=" + std::to_string(kStrangerUid) + " command=1"),
              std::string::npos)
            << mDaemon->log();

    Child capture = spawnClient({"capture", "-o", mDir.file("x.png")}, kStrangerUid);
    ASSERT_EQ(capture.wait(30s), 4) << capture.err();
    EXPECT_NE(mDaemon->log().find("uid=" + std::to_string(kStrangerUid) + " command=2"),
              std::string::npos);
    // The capture was refused before it became a session, so no audit record may exist for it.
    EXPECT_TRUE(recordsOf(readAudit(mDaemon->auditPath()), "nativeLogger").empty());
}

TEST_F(AccessTest, SecondPermittedUidCanNeitherStartNorDriveARunningSession) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run clients under other uids (setresuid)";
    startDaemon({"--grant", "0", "--grant", std::to_string(kPermittedUid) + ":vesk"});
    Child watch = startWatch();

    // This uid passes the permission check and fails only because a session is running, hence exit
    // code 5. Its stop below fails on ownership and gives 4, the code for a denied permission.
    const Result start = client({"capture", "-o", mDir.file("second.png")}, kPermittedUid);
    EXPECT_EQ(start.exitCode, 5) << start.err;
    EXPECT_NE(start.err.find("already running"), std::string::npos) << start.err;
    EXPECT_NE(mDaemon->log().find("Only one session allowed"), std::string::npos);

    const Result stop = client({"stop"}, kPermittedUid);
    EXPECT_EQ(stop.exitCode, 4) << stop.err;
    // mUid is the session's owner, 0 because the watch was started by root; callingUid is the one
    // that tried to stop it.
    EXPECT_NE(mDaemon->log().find("Permission Denied mUid=0 callingUid=" +
                                  std::to_string(kPermittedUid) + " command=6"),
              std::string::npos)
            << mDaemon->log();
    // Without a permission the owner test is never reached, and the code is not logged.
    Child strangerStop = spawnClient({"stop"}, kStrangerUid);
    EXPECT_EQ(strangerStop.wait(30s), 4);
    // The newline straight after the uid is part of the match, so a line that went on with a
    // command would not count.
    EXPECT_NE(mDaemon->log().find("Permission Denied pid=" + std::to_string(strangerStop.pid()) +
                                  " uid=" + std::to_string(kStrangerUid) + "\n"),
              std::string::npos)
            << mDaemon->log();

    ASSERT_TRUE(watch.running()) << "the owner's session goes on";
    // SIGINT lets the watch end its session in order: it exits with 0 and prints its closing line.
    watch.signal(SIGINT);
    ASSERT_EQ(watch.wait(30s), 0) << watch.err();
    EXPECT_NE(watch.out().find("stopped after"), std::string::npos);

    // Once the session is over the second uid gets its own, and the audit names it.
    const Result own = client({"capture", "-o", mDir.file("own.png")}, kPermittedUid);
    EXPECT_EQ(own.exitCode, 0) << own.err << mDaemon->log();
    const auto audits = recordsOf(readAudit(mDaemon->auditPath()), "nativeLogger");
    // The single record is the capture's own, so neither the watch nor the refused attempts added
    // one.
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].number("callingUid"), (long long)kPermittedUid);
    const auto dims =
            recordsOf(readAudit(mDaemon->auditPath()), "updateRemoteScreenDimensionsAndCallerUid");
    ASSERT_FALSE(dims.empty());
    // A session records its dimensions at the start and clears them at its stop. The last record
    // is therefore the clearing one, with uid -1, and the one before it names the owner.
    EXPECT_EQ(dims[dims.size() - 2].number("uid"), (long long)kPermittedUid);
}

using FaultTest = DaemonTest;

TEST_F(FaultTest, KilledClientsSessionIsStoppedAndItsResourcesReleased) {
    startDaemon();
    // A first session opens what the daemon keeps for good (class files, lazily made threads).
    ASSERT_EQ(client({"capture", "-o", mDir.file("warm.png")}).exitCode, 0);
    // Taken after the warm-up capture, so what the daemon keeps open for good is already counted
    // and anything above this at the end is a leak.
    const size_t baseline = mDaemon->settledDescriptorCount();
    // The log is cumulative and already holds the warm-up's stop, so the wait below looks for
    // growth, not for mere presence.
    const size_t stopsBefore = count(mDaemon->log(), "RemoteDesktopService::stopRemoteScreen-end");

    Child watch = startWatch();
    // Counted once the watch is running, so its start record is included and the kill may add
    // exactly one more.
    const size_t reportsBefore =
            recordsOf(readAudit(mDaemon->auditPath()), "updateRemoteScreenDimensionsAndCallerUid")
                    .size();
    watch.signal(SIGKILL);
    // A child ended by a signal is reported as 128 plus the signal number, here 137.
    ASSERT_EQ(watch.wait(10s), 128 + SIGKILL);

    EXPECT_TRUE(waitUntil(
            [&] {
                return count(mDaemon->log(), "RemoteDesktopService::stopRemoteScreen-end") >
                       stopsBefore;
            },
            5s))
            << "the daemon did not stop the dead client's session within 5 s\n"
            << mDaemon->log();
    const auto dims =
            recordsOf(readAudit(mDaemon->auditPath()), "updateRemoteScreenDimensionsAndCallerUid");
    ASSERT_EQ(dims.size(), reportsBefore + 1);
    // Zero sizes and uid -1 mark the cleared state, the same as after an orderly stop.
    EXPECT_EQ(dims.back().number("width"), 0);
    EXPECT_EQ(dims.back().number("height"), 0);
    EXPECT_EQ(dims.back().number("uid"), -1);

    // Had the dead client's session survived, this would be refused with exit code 5.
    const Result next = client({"capture", "-o", mDir.file("next.png")});
    EXPECT_EQ(next.exitCode, 0) << next.err << mDaemon->log();
    // Polled, because descriptors may still be closing after the stop is logged.
    EXPECT_TRUE(waitUntil([&] { return mDaemon->descriptorCount() == baseline; }, 5s))
            << "descriptors: " << baseline << " before, " << mDaemon->descriptorCount() << " after";
}

// Bytes that are no transaction at all, on connections of their own: the daemon drops those
// connections and the running session does not notice.
TEST_F(FaultTest, GarbageOnTheSocketDoesNotDisturbARunningSession) {
    startDaemon();
    // Six seconds outlast the payloads and the pause after them, and the watch then ends by
    // itself, so its exit code can be checked without a signal.
    Child watch = startWatch({"--seconds", "6"});

    // A fixed seed sends the same noise in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The empty payload is a connection that closes without sending a byte.
    std::vector<std::vector<uint8_t>> payloads = {{}, {0x00}, std::vector<uint8_t>(64, 0)};
    std::vector<uint8_t> noise(8192);
    for (uint8_t& b : noise) b = uint8_t(random());
    payloads.push_back(noise);
    // A header that promises far more than follows.
    payloads.push_back({0xff, 0xff, 0xff, 0x7f, 0x01, 0x00, 0x00, 0x00});
    for (const auto& payload : payloads) {
        const android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays terminated.
        std::strncpy(address.sun_path, mDaemon->socket().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (!payload.empty()) {
            // The daemon may already have dropped the connection. MSG_NOSIGNAL turns that into an
            // error from send; a SIGPIPE would end the whole test program.
            EXPECT_EQ(send(fd, payload.data(), payload.size(), MSG_NOSIGNAL),
                      ssize_t(payload.size()));
        }
    }
    // Gives the daemon time to act on the garbage before it and the watch are checked.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(mDaemon->child().running()) << mDaemon->log();
    ASSERT_TRUE(watch.running()) << watch.err();
    const long long framesAfterGarbage = lastFrameCount(watch.out());

    ASSERT_EQ(watch.wait(30s), 0) << watch.err() << mDaemon->log();
    const std::string out = watch.out();
    const size_t at = out.find("stopped after ");
    ASSERT_NE(at, std::string::npos) << out;
    // 14 is the length of "stopped after ", so atoll starts at the total. A total above the
    // earlier readout shows that frames kept coming after the garbage.
    EXPECT_GT(std::atoll(out.c_str() + at + 14), framesAfterGarbage) << out;
    EXPECT_EQ(client({"capture", "-o", mDir.file("after.png")}).exitCode, 0);
}

TEST_F(FaultTest, CleanStopEndsTheRunningSessionAndRemovesTheSocket) {
    startDaemon();
    Child watch = startWatch();
    // The watch is still connected, so the daemon has to end that session itself before it exits.
    ASSERT_EQ(mDaemon->stop(), 0) << mDaemon->log();
    EXPECT_NE(access(mDaemon->socket().c_str(), F_OK), 0) << "the socket is left behind";
    const auto dims =
            recordsOf(readAudit(mDaemon->auditPath()), "updateRemoteScreenDimensionsAndCallerUid");
    // One record from the watch's start and one that clears it: the session was closed properly,
    // not just abandoned.
    ASSERT_EQ(dims.size(), 2u) << mDaemon->log();
    EXPECT_EQ(dims.back().number("uid"), -1);
    EXPECT_EQ(watch.wait(30s), 3) << "the watch reports the daemon gone\n" << watch.err();
}

TEST_F(FaultTest, StaleSocketOfADeadDaemonIsReplaced) {
    startDaemon();
    mDaemon->child().signal(SIGKILL);
    // The first daemon must be gone before the second starts, or the socket would count as live
    // and be refused.
    ASSERT_EQ(mDaemon->child().wait(10s), 128 + SIGKILL);
    ASSERT_EQ(access(mDaemon->socket().c_str(), F_OK), 0) << "a killed daemon leaves its socket";

    startDaemon();
    EXPECT_NE(mDaemon->log().find("removed the stale socket"), std::string::npos) << mDaemon->log();
    EXPECT_EQ(client({"info"}).exitCode, 0);
}

TEST_F(FaultTest, SecondDaemonRefusesALiveSocket) {
    startDaemon();
    // Built directly, not through startDaemon, which would wait for a readiness that never comes
    // and would replace the first daemon in mDaemon.
    Daemon second(mDir);
    ASSERT_EQ(second.child().wait(60s), 3) << second.log();
    EXPECT_NE(second.log().find("already serves " + mDaemon->socket()), std::string::npos)
            << second.log();
    // The refusal names the pid of the daemon that holds the socket, not its own.
    EXPECT_NE(second.log().find("pid " + std::to_string(mDaemon->pid())), std::string::npos);
    EXPECT_EQ(client({"info"}).exitCode, 0) << "the first daemon still serves";
}

}  // namespace
}  // namespace rds::e2e
