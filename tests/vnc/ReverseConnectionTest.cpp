// rdsvnc --connect: the bridge dials a listening viewer (TigerVNC's vncviewer -listen, our
// LibVNCClient viewer's listen mode) on loopback, and keeps dialling it: a viewer that is not
// there yet, one that leaves and comes back, one that takes the connection and drops it (never
// dialled in a loop), and SIGTERM while it waits and while a viewer watches.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <android-base/unique_fd.h>

#include "Loopback.h"
#include "Namespaces.h"
#include "VideoFile.h"
#include "VncProcesses.h"
#include "XDisplay.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

using Clock = std::chrono::steady_clock;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ReverseConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mDaemon = std::make_unique<Daemon>(mDir);
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
        mSocket = mDaemon->socket();
        mViewerPort = unusedPort();
    }

    void startBridge(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--connect", "127.0.0.1:" + std::to_string(mViewerPort)});
        mBridge = std::make_unique<VncBridge>(mDir, mSocket, extra);
        ASSERT_TRUE(mBridge->waitReady());
    }

    // Our viewer listening on the viewer port, for one connection.
    Child listeningViewer(std::vector<std::string> args) {
        args.insert(args.begin(), {"--listen", "1", "--wait", "60"});
        return spawnViewer(mDir, mViewerPort, args);
    }

    bool bridgeSaid(const std::string& line, size_t times = 1, std::chrono::milliseconds t = 60s) {
        return waitUntil([&] { return count(mBridge->log(), line) >= times; }, t);
    }

    RuntimeDir mDir;
    std::unique_ptr<Daemon> mDaemon;
    std::unique_ptr<VncBridge> mBridge;
    std::string mSocket;  // the daemon's, which a restarted daemon takes again
    int mViewerPort = 0;
};

// The viewer is not there when the bridge starts; it sees the test card exactly once it
// listens, leaves, and is dialled again when it listens once more. The time from its second
// "listening" to its picture is the reconnection's, bounded by the longest wait.
TEST_F(ReverseConnectionTest, ListeningViewerIsDialledUntilThereAndAgainAfterItLeft) {
    startBridge();
    ASSERT_TRUE(bridgeSaid("cannot reach the listening viewer at 127.0.0.1 port"))
            << mBridge->log();

    const std::string png = mDir.file("first.png");
    Child first = listeningViewer({"--frames", "3", "--out", png});
    ASSERT_EQ(first.wait(60s), 0) << first.err() << mBridge->log();
    Image picture;
    std::string error;
    ASSERT_TRUE(readPng(png, &picture, &error)) << error;
    expectTestCard(picture, 0, "the listening viewer");
    ASSERT_TRUE(bridgeSaid("the listening viewer at 127.0.0.1 port")) << mBridge->log();

    Child second = listeningViewer({"--frames", "3"});
    ASSERT_TRUE(
            waitUntil([&] { return second.out().find("listening on") != std::string::npos; }, 10s));
    const Clock::time_point listening = Clock::now();
    ASSERT_TRUE(waitUntil(
            [&] { return second.out().find("server 1080x1920") != std::string::npos; }, 45s))
            << second.err() << mBridge->log();
    const double seconds = std::chrono::duration<double>(Clock::now() - listening).count();
    RecordProperty("reconnect_seconds", std::to_string(seconds));
    std::printf("dialled again %.2f s after the viewer listened\n", seconds);
    EXPECT_EQ(second.wait(30s), 0) << second.err();
    // Gone quiet once reached: the failure is logged once for its run.
    EXPECT_EQ(count(mBridge->log(), "cannot reach the listening viewer"), 1u) << mBridge->log();
}

// With a password file the listening viewer must answer VNC authentication: the right password
// gets the picture, a wrong one is refused and the bridge dials again later.
TEST_F(ReverseConnectionTest, ListeningViewerAnswersTheChallenge) {
    const std::string right = mDir.file("password");
    const std::string wrong = mDir.file("wrong");
    std::ofstream(right) << "rev3rse!\n";
    std::ofstream(wrong) << "guess\n";
    startBridge({"--password-file", right});

    Child refused = listeningViewer({"--password-file", wrong});
    EXPECT_NE(refused.wait(60s), 0);
    EXPECT_NE(refused.err().find("wrong password"), std::string::npos) << refused.err();

    Child admitted = listeningViewer({"--password-file", right, "--frames", "3"});
    EXPECT_EQ(admitted.wait(60s), 0) << admitted.err() << mBridge->log();
}

// A listener that takes each connection and closes it at once is dialled with growing waits:
// over 6 s, no more than the waits allow (0.25 s + 0.5 s + 1 s + 2 s at the least), and again.
TEST_F(ReverseConnectionTest, ListenerThatDropsTheConnectionIsNotDialledInALoop) {
    android::base::unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(mViewerPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    startBridge();

    int dials = 0;
    const Clock::time_point end = Clock::now() + 6s;
    while (Clock::now() < end) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const android::base::unique_fd fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.ok()) ++dials;
    }
    listener.reset();
    EXPECT_GE(dials, 2);
    EXPECT_LE(dials, 6);
    EXPECT_EQ(mBridge->stop(), 0) << mBridge->log();
}

// The dialled viewer is one of --max-viewers: with room for one, a viewer coming in while it
// watches is turned away, and comes in once it has left.
TEST_F(ReverseConnectionTest, DialledViewerTakesAViewersPlace) {
    startBridge({"--max-viewers", "1"});
    Child watching = listeningViewer({"--seconds", "6"});
    ASSERT_TRUE(bridgeSaid("started a 1080x1920")) << mBridge->log();
    const Result turnedAway = runViewer(mDir, mBridge->port(), {});
    EXPECT_NE(turnedAway.exitCode, 0);
    EXPECT_NE(turnedAway.err.find("already serves 1 viewers"), std::string::npos) << turnedAway.err;
    EXPECT_EQ(watching.wait(30s), 0) << watching.err();
    // Back in backoff, the dialled viewer holds no place.
    const Result welcome = runViewer(mDir, mBridge->port(), {});
    EXPECT_EQ(welcome.exitCode, 0) << welcome.err << mBridge->log();
}

// SIGTERM while the bridge waits to dial again, and while a dialled viewer watches: exit 0 at
// once, and the session is gone with it (a bridge started after gets one of its own, which the
// service, one session at a time, would refuse otherwise).
TEST_F(ReverseConnectionTest, SigtermEndsTheWaitAndTheSession) {
    startBridge();
    ASSERT_TRUE(bridgeSaid("cannot reach the listening viewer")) << mBridge->log();
    std::this_thread::sleep_for(1s);
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(mBridge->stop(10s), 0) << mBridge->log();
    EXPECT_LT(Clock::now() - asked, 5s);

    startBridge();
    Child watching = listeningViewer({"--seconds", "60"});
    ASSERT_TRUE(
            waitUntil([&] { return watching.out().find("server 1080") != std::string::npos; }, 30s))
            << watching.err() << mBridge->log();
    EXPECT_EQ(mBridge->stop(10s), 0) << mBridge->log();
    EXPECT_NE(mBridge->log().find("stopped the session"), std::string::npos) << mBridge->log();
    EXPECT_EQ(watching.wait(10s), 1) << watching.err();

    VncBridge after(mDir, mDaemon->socket());
    ASSERT_TRUE(after.waitReady());
    const Result r = runViewer(mDir, after.port(), {"--frames", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err << after.log();
}

// While the bridge has no daemon it dials nobody, who would only be refused (TigerVNC shows
// each refusal in a dialog); once the daemon is back the viewer is dialled and sees the screen.
TEST_F(ReverseConnectionTest, NoDaemonNoDialling) {
    ASSERT_EQ(mDaemon->stop(), 0);
    mDaemon.reset();
    startBridge();
    ASSERT_TRUE(bridgeSaid("waiting for the daemon")) << mBridge->log();
    Child idle = listeningViewer({"--wait", "4"});
    EXPECT_EQ(idle.wait(30s), 1);
    EXPECT_NE(idle.err().find("no server dialled in"), std::string::npos) << idle.err();

    mDaemon = std::make_unique<Daemon>(mDir);
    ASSERT_EQ(mDaemon->socket(), mSocket);
    ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
    Child watching = listeningViewer({"--frames", "2"});
    EXPECT_EQ(watching.wait(60s), 0) << watching.err() << mBridge->log();
}

// TigerVNC's listening viewer, on an X display of the test's own, shows the test card in the
// window that the dialled connection opens; killed and started again, it is dialled again.
TEST_F(ReverseConnectionTest, TigerVncListeningViewerShowsTheTestCardAndIsDialledAgain) {
    XDisplay display(mDir);
    ASSERT_FALSE(display.name().empty()) << display.log();
    int runs = 0;
    // TigerVNC listening on the viewer port. A port that something else took meanwhile it
    // reports on its standard error only, and waits with a dialog; so each start waits for that
    // or for its own listening socket, and tries again, on a new port while no bridge dials it.
    auto tigerVnc = [&] {
        for (int attempt = 1;; ++attempt) {
            Child::Options options;
            options.stdoutPath = mDir.file("tigervnc-" + std::to_string(++runs) + ".out");
            options.stderrPath = mDir.file("tigervnc-" + std::to_string(runs) + ".err");
            Child viewer({"/usr/bin/env", "HOME=" + mDir.path(), "/usr/bin/xtigervncviewer",
                          "-display", display.name(), "-Shared", "-ViewOnly", "-AutoSelect=0",
                          "-PreferredEncoding=ZRLE", "-FullColor", "-geometry", "+0+0", "-listen",
                          std::to_string(mViewerPort)},
                         options);
            const std::string listensHere = "ss -Htlnp 'sport = :" + std::to_string(mViewerPort) +
                                            "' | grep -q 'pid=" + std::to_string(viewer.pid()) +
                                            ",'";
            bool taken = false;
            const bool listening = waitUntil(
                    [&] {
                        taken = viewer.err().find("failed to bind") != std::string::npos;
                        return taken || !viewer.running() || sh(listensHere);
                    },
                    20s);
            if ((listening && !taken && viewer.running()) || attempt == 5) return viewer;
            viewer.signal(SIGKILL);
            viewer.wait(10s);
            if (mBridge == nullptr) {
                mViewerPort = unusedPort();
            } else {
                std::this_thread::sleep_for(500ms);
            }
        }
    };
    auto expectShown = [&](Child& viewer, const std::string& what) {
        Image window;
        std::string error = "no window";
        const bool shown = waitUntil(
                [&] {
                    if (!display.grab(" - TigerVNC", &window, &error)) return !viewer.running();
                    return window.width() == 1080 && window.height() == 1920 &&
                           test::cardMismatches(window, 0).empty();
                },
                60s);
        ASSERT_TRUE(shown && viewer.running())
                << what << ": " << error << viewer.err() << mBridge->log();
        expectTestCard(window, 0, what);
    };

    Child first = tigerVnc();
    startBridge();
    expectShown(first, "TigerVNC's listening viewer");
    first.signal(SIGKILL);
    first.wait(10s);
    ASSERT_TRUE(bridgeSaid("the listening viewer at 127.0.0.1 port")) << mBridge->log();

    Child second = tigerVnc();
    expectShown(second, "TigerVNC's listening viewer, started again");
    EXPECT_EQ(mBridge->stop(10s), 0) << mBridge->log();
    second.signal(SIGTERM);
    second.wait(10s);
}

}  // namespace
}  // namespace rds::e2e
