// The daemon against peers that no proxy would be: they call one-way, exit or half-close at the
// wrong moment, send garbage behind a good frame, stop reading, freeze, or open connections by
// the thousand. Whatever one peer does, the daemon lives, serves the others, notices every end
// and stays inside a memory bound.
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <remotedesktop/IRemoteDesktopService.h>

#include "Processes.h"
#include "RawPeer.h"

namespace rds::hostile {
namespace {

using namespace std::chrono_literals;
using android::IBinder;
using android::IRemoteDesktopService;
using e2e::Child;
using e2e::Client;
using e2e::Daemon;
using e2e::Result;
using e2e::RuntimeDir;
using e2e::waitUntil;

constexpr const char* kStopped = "RemoteDesktopService::stopRemoteScreen-end";
// A uid that exists nowhere: the daemon's grants alone admit it.
constexpr uid_t kOtherUid = 20003;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Lets this process hold the thousand sockets of a flood.
void raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

class HostilePeerTest : public ::testing::Test {
  protected:
    void startDaemon(std::vector<std::string> args = {}, std::vector<std::string> wrapper = {}) {
        mDaemon = std::make_unique<Daemon>(mDir, std::move(args), "rds.sock", std::move(wrapper));
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
    }
    Result client(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s,
                  uid_t uid = uid_t(-1)) {
        args.insert(args.begin(), {"--socket", mDaemon->socket()});
        return mClient.run(args, uid, timeout);
    }
    Child spawnClient(std::vector<std::string> args) {
        args.insert(args.begin(), {"--socket", mDaemon->socket()});
        return mClient.spawn(args);
    }
    size_t stops() const { return count(mDaemon->log(), kStopped); }
    // The session that was running has ended, within timeout.
    bool sessionEnds(size_t stopsBefore, std::chrono::milliseconds timeout = 20s) {
        return waitUntil([&] { return stops() > stopsBefore; }, timeout);
    }
    // Nothing the test did is left open in the daemon.
    bool descriptorsReturnTo(size_t baseline, std::chrono::milliseconds timeout = 20s) {
        return waitUntil([&] { return mDaemon->descriptorCount() <= baseline; }, timeout);
    }
    // A first capture opens what the daemon keeps for good (class files, lazily made threads).
    size_t warmBaseline() {
        EXPECT_EQ(client({"capture", "-o", mDir.file("warm.png")}).exitCode, 0);
        return mDaemon->descriptorCount();
    }

    RuntimeDir mDir;
    Client mClient{mDir};
    std::unique_ptr<Daemon> mDaemon;
};

// On a device a one-way transaction has no reply parcel; every code runs (its reply dropped)
// and the connection goes on serving.
TEST_F(HostilePeerTest, OneWayCallsToEveryCodeAreServedWithoutAReply) {
    startDaemon();
    RawPeer peer(mDaemon->socket());
    ASSERT_TRUE(peer.connected());
    const size_t stopsBefore = stops();
    uint64_t id = 1;
    for (uint32_t code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, uint32_t(IBinder::PING_TRANSACTION)}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(peer.send(requestFrame(id++, code, IBinder::FLAG_ONEWAY)));
        // A two-way call behind it proves that the daemon is still there and the connection
        // still served.
        int32_t status = -1, width = 0;
        ASSERT_TRUE(peer.send(requestFrame(id++, IRemoteDesktopService::GET_DEFAULT_SCREEN_INFO)));
        ASSERT_TRUE(peer.readReply(&status, &width)) << mDaemon->log();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(width, 1080);
    }
    // The one-way start made a session, and the one-way stop ended it.
    EXPECT_TRUE(sessionEnds(stopsBefore)) << mDaemon->log();
    EXPECT_EQ(client({"info"}).exitCode, 0);
}

// Clients that exit right behind their last frame: the end of stream that arrives with the
// frame is seen every time, so no connection, descriptor or session outlives its client.
TEST_F(HostilePeerTest, EveryClientThatExitsRightAfterAFrameIsSeen) {
    startDaemon();
    const size_t baseline = warmBaseline();
    struct Case {
        const char* name;
        Bytes frames;
    };
    const Case cases[] = {
            {"one-way call", requestFrame(1, 1, IBinder::FLAG_ONEWAY)},
            {"two-way call whose reply nobody reads", requestFrame(1, 1)},
            {"two calls in one write",
             join({requestFrame(1, 1, IBinder::FLAG_ONEWAY), requestFrame(2, 1)})},
    };
    constexpr int kClients = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pid_t> children;
        for (int i = 0; i < kClients; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // The frame and the end of stream reach the daemon together, often before it
                // has even taken the connection in.
                RawPeer peer(mDaemon->socket());
                _exit(peer.send(c.frames) ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = -1;
            waitpid(pid, &status, 0);
            EXPECT_EQ(status, 0);
        }
        EXPECT_TRUE(descriptorsReturnTo(baseline)) << "descriptors: " << baseline << " before, "
                                                   << mDaemon->descriptorCount() << " after";
    }

    // A session whose owner sets its listener and exits at once ends, every time.
    constexpr int kSessions = 25;
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE(i);
        const size_t stopsBefore = stops();
        {
            RawPeer peer(mDaemon->socket());
            ASSERT_TRUE(startSession(peer)) << mDaemon->log();
            const Bytes listener =
                    requestFrame(2, IRemoteDesktopService::SET_REMOTE_SCREEN_LISTENER);
            const pid_t pid = fork();
            if (pid == 0) {
                peer.send(listener);
                _exit(0);
            }
            waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(sessionEnds(stopsBefore, 10s)) << mDaemon->log();
    }
    EXPECT_TRUE(descriptorsReturnTo(baseline));
}

// Three ways a connection ends that its peer did not end by exiting: each ends the session of
// the listener that the connection carried, after (never before) the listener was registered.
TEST_F(HostilePeerTest, AConnectionsEndIsSeenAfterEverythingItDelivered) {
    startDaemon();
    struct Case {
        const char* name;
        Bytes tail;  // sent with the listener call, in one write
        bool halfClose;
    };
    const Case cases[] = {
            {"half-close after the listener call", {}, true},
            {"garbage behind the listener call", Bytes(64, 0xee), false},
            {"a frame of an unknown kind behind it",
             {0x42, 0x53, 0x4b, 0x31, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int run = 0; run < 5; ++run) {
            const size_t stopsBefore = stops();
            RawPeer peer(mDaemon->socket());
            ASSERT_TRUE(startSession(peer)) << mDaemon->log();
            ASSERT_TRUE(peer.send(join(
                    {requestFrame(2, IRemoteDesktopService::SET_REMOTE_SCREEN_LISTENER), c.tail})));
            if (c.halfClose) peer.shutdownWrite();
            // The peer keeps its socket open: only the daemon can end this connection.
            ASSERT_TRUE(sessionEnds(stopsBefore, 10s)) << mDaemon->log();
            EXPECT_TRUE(peer.seesEndOfStream(10000));
        }
    }
    EXPECT_EQ(client({"info"}).exitCode, 0);
}

// A listener that stops reading (its process frozen): the composer's updates queue up to a
// bound, the connection is given up, and the death is told on a binder thread, so the session
// ends and the daemon lives.
TEST_F(HostilePeerTest, AFrozenListenerEndsItsSessionNotTheDaemon) {
    startDaemon({"--fps", "240"});
    const size_t stopsBefore = stops();
    Child watch = spawnClient({"watch"});
    ASSERT_TRUE(waitUntil([&] { return watch.out().find("watching") != std::string::npos; }, 30s))
            << watch.err() << mDaemon->log();
    watch.signal(SIGSTOP);
    EXPECT_TRUE(sessionEnds(stopsBefore, 90s)) << mDaemon->log();
    ASSERT_TRUE(mDaemon->child().running()) << mDaemon->log();
    EXPECT_NE(mDaemon->log().find("the peer stopped reading"), std::string::npos) << mDaemon->log();
    watch.signal(SIGKILL);
    watch.wait(10s);
    EXPECT_EQ(client({"info"}).exitCode, 0);
}

// A client that sends calls and never reads the replies costs the daemon queued bytes, never a
// thread or a lock: other clients' calls go on completing while it is pending.
TEST_F(HostilePeerTest, AClientThatStopsReadingDoesNotStallTheOthers) {
    startDaemon();
    RawPeer greedy(mDaemon->socket());
    ASSERT_TRUE(greedy.connected());
    Bytes calls;
    for (uint64_t id = 1; id <= 4000; ++id) {
        const Bytes call = requestFrame(id, IRemoteDesktopService::GET_DEFAULT_SCREEN_INFO);
        calls.insert(calls.end(), call.begin(), call.end());
    }
    // Enough replies to fill the kernel's buffers many times over.
    for (int round = 0; round < 20; ++round) greedy.sendWithoutWaiting(calls);
    for (int i = 0; i < 5; ++i) {
        const auto began = std::chrono::steady_clock::now();
        const Result info = client({"info"}, 30s);
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_EQ(info.exitCode, 0) << info.err << mDaemon->log();
        // Generous for a loaded machine; a blocked pool waits out a 10 s send timeout.
        EXPECT_LT(took, 5s) << "info took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
    }
    ASSERT_TRUE(mDaemon->child().running()) << mDaemon->log();
}

// Floods of connections: idle ones, and ones that announce a large frame and send 17 bytes of
// it. Buffers grow only as bytes arrive, connections beyond the caps are refused with a log
// line, and frames that stall are ended.
TEST_F(HostilePeerTest, ConnectionFloodsStayInsideAMemoryBound) {
    raiseDescriptorLimit();
    // The flood's uid is at its cap; another uid is still served.
    const bool root = geteuid() == 0;
    startDaemon({"--grant", "0", "--grant", std::to_string(kOtherUid)});
    const size_t baseline = warmBaseline();
    const long rssBefore = residentKiB(mDaemon->pid());
    // A header announcing a 1 MiB transaction, and one byte of its body.
    Bytes partial = {0x42, 0x53, 0x4b, 0x31, 1, 0, 0, 0, 0xf0, 0xff, 0x0f, 0, 0, 0, 0, 0, 7};
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {{"idle connections", {}}, {"partial frames", partial}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawPeer>> flood;
        for (int i = 0; i < 1000; ++i) {
            auto peer = std::make_unique<RawPeer>(mDaemon->socket());
            if (!peer->connected()) break;
            if (!c.bytes.empty()) peer->sendWithoutWaiting(c.bytes);
            flood.push_back(std::move(peer));
        }
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(mDaemon->child().running()) << mDaemon->log();
        const long grown = residentKiB(mDaemon->pid()) - rssBefore;
        EXPECT_LT(grown, 64 * 1024) << "the daemon grew by " << grown << " KiB";
        if (root) {
            EXPECT_EQ(client({"info"}, 60s, kOtherUid).exitCode, 0) << mDaemon->log();
        }
        if (!c.bytes.empty()) {
            // The flood still holds its sockets open: only the frame timeout ends them.
            EXPECT_TRUE(descriptorsReturnTo(baseline, 60s)) << mDaemon->descriptorCount();
            EXPECT_NE(mDaemon->log().find("a frame stalled"), std::string::npos);
        }
    }
    EXPECT_NE(mDaemon->log().find("refusing a connection"), std::string::npos) << mDaemon->log();
}

// At the descriptor limit the daemon refuses new clients without spinning, says so once, and
// serves again once descriptors are free.
TEST_F(HostilePeerTest, TheDescriptorLimitIsMetWithoutSpinning) {
    // Below the cap on one uid's connections, so that the limit is met first.
    startDaemon({}, {"/usr/bin/prlimit", "--nofile=48", "--"});
    const size_t baseline = warmBaseline();
    ASSERT_LT(baseline, 40u) << "the limit leaves too little room to reach";
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (int i = 0; i < 60; ++i) {
        auto peer = std::make_unique<RawPeer>(mDaemon->socket());
        if (peer->connected()) flood.push_back(std::move(peer));
    }
    std::this_thread::sleep_for(1s);
    const long ticksBefore = cpuTicks(mDaemon->pid());
    std::this_thread::sleep_for(3s);
    const long used = cpuTicks(mDaemon->pid()) - ticksBefore;
    // A spinning pool burns several processors; an idle daemon a few ticks.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK)) << used << " ticks in 3 s";
    EXPECT_EQ(count(mDaemon->log(), "descriptor limit"), 1u) << mDaemon->log();
    flood.clear();
    EXPECT_TRUE(descriptorsReturnTo(baseline));
    EXPECT_EQ(client({"info"}).exitCode, 0) << mDaemon->log();
}

// A refused frame closes every descriptor it brought, those taken before the frame was found
// wrong too: a peer that sends such frames again and again cannot use up the daemon's.
TEST_F(HostilePeerTest, RefusedFramesLeaveNoDescriptorOfTheirsOpen) {
    startDaemon();
    const size_t baseline = warmBaseline();
    const android::base::unique_fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(null.get(), 0);
    const Bytes frame = pingWithABrokenDescriptorTable();
    constexpr int kFrames = 100;
    for (int i = 0; i < kFrames; ++i) {
        // The first refusal ends the connection: each frame comes on a new one.
        RawPeer peer(mDaemon->socket());
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.sendWithDescriptors(frame, {null, null}));
        ASSERT_TRUE(peer.seesEndOfStream(20000)) << "frame " << i << " was not refused";
    }
    EXPECT_TRUE(descriptorsReturnTo(baseline))
            << mDaemon->descriptorCount() << " open, " << baseline << " before " << kFrames
            << " refused frames";
    EXPECT_EQ(client({"info"}).exitCode, 0) << mDaemon->log();
}

}  // namespace
}  // namespace rds::hostile
