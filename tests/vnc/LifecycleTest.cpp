// The bridge's life among viewers that come and go, freeze or misbehave, and a daemon that goes
// away: it never crashes, never grows without bound, never lets one viewer stall another, and
// never leaves a session behind.
#include <android-base/unique_fd.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "Loopback.h"
#include "VncProcesses.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

#ifdef RDS_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Connections that no viewer makes: gone at once, garbage, half a request, half a handshake.
void misbehave(int port, int kind) {
    const android::base::unique_fd fd = connectTo(port);
    if (!fd.ok()) return;
    static const char* const kSends[] = {
            "",                                        // leaves before a word
            "\x16\x03\x01\x02\x00\x01\x00\x01\xfc",    // a TLS hello
            "GET / HTTP/1.1\r\nHost: x\r\n",           // a request head cut short
            "GET /../../etc/passwd HTTP/1.1\r\n\r\n",  // a path that climbs out
            "RFB 003.008\n",                           // a viewer version, unasked, then gone
    };
    const char* text = kSends[kind % 5];
    if (*text != 0) send(fd, text, strlen(text), MSG_NOSIGNAL);
    usleep(20 * 1000);
}

// The frames a viewer reported so far (its "progress N" lines).
long progress(const Child& viewer) {
    static const std::regex kLine("progress ([0-9]+)");
    const std::string out = viewer.out();
    long last = -1;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), kLine);
         it != std::sregex_iterator(); ++it) {
        last = std::atol((*it)[1].str().c_str());
    }
    return last;
}

class LifecycleTest : public ::testing::Test {
  protected:
    RuntimeDir mDir;
};

TEST_F(LifecycleTest, HundredsOfComingsAndGoingsLeaveTheBridgeAsItWas) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), {"--grace", "300"});
    ASSERT_TRUE(bridge.waitReady());
    const pid_t pid = bridge.child().pid();

    // A first viewer and browser make the bridge allocate what it keeps (the RFB frame, the
    // library's state); what comes after must not add to it.
    ASSERT_EQ(runViewer(mDir, bridge.port(), {"--frames", "2"}).exitCode, 0) << bridge.log();
    // Sockets, which a connection would leave behind (a sanitizer opens pipes of its own).
    auto sockets = [pid] {
        size_t count = 0;
        for (const std::string& d : openDescriptors(pid)) count += d.find("socket:") != d.npos;
        return count;
    };
    const size_t before = sockets();
    const long memory = residentKib(pid);

    // Viewers and browsers side by side with connections that misbehave.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 15; ++i) {
                const Result r = runViewer(mDir, bridge.port(),
                                           {"--frames", "1", "--native", i % 2 ? "1" : "0"});
                if (r.exitCode != 0) ++failures;
                misbehave(bridge.port(), w * 15 + i);
            }
        });
    }
    Child::Options options;
    options.stdoutPath = mDir.file("reloads.out");
    options.stderrPath = mDir.file("reloads.err");
    Child browser({RDS_NODE_PATH, RDS_BROWSER_SCRIPT,
                   "http://127.0.0.1:" + std::to_string(bridge.port()) + "/?mode=vnc",
                   mDir.file("reloads.png"), mDir.file("reloads.profile"), "frame", "200", "30"},
                  options);
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(browser.wait(240s), 0) << browser.out() << browser.err();
    EXPECT_EQ(failures.load(), 0) << bridge.log();

    ASSERT_TRUE(bridge.child().running()) << bridge.log();
    // Every connection is let go; the session ends after its grace period.
    EXPECT_TRUE(waitUntil([&] { return sockets() <= before; }, 30s))
            << ::testing::PrintToString(openDescriptors(pid)) << " open, " << before
            << " sockets before";
    // Under a sanitizer freed memory waits in quarantine; LeakSanitizer checks at exit instead.
    if (!kSanitized) {
        const long grown = residentKib(pid) - memory;
        EXPECT_LT(grown, 16 * 1024) << "the bridge grew by " << grown << " KiB";
    }
    EXPECT_TRUE(waitUntil(
            [&] { return bridge.log().find("the last viewer left") != std::string::npos; }, 30s))
            << bridge.log();

    // And it still shows the test card exactly.
    const std::string png = mDir.file("after.png");
    ASSERT_EQ(runViewer(mDir, bridge.port(), {"--frames", "2", "--out", png}).exitCode, 0);
    Image picture;
    std::string error;
    ASSERT_TRUE(readPng(png, &picture, &error)) << error;
    expectTestCard(picture, 0, "after the crowd");
}

// The frozen viewer's socket fills and its sender blocks; the other viewer's frames keep coming
// at the panel's rate (30 a second here, far more than the floor the test asks for).
TEST_F(LifecycleTest, FrozenViewerStallsNobody) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket());
    ASSERT_TRUE(bridge.waitReady());

    Child frozen = spawnViewer(mDir, bridge.port(), {"--seconds", "60", "--encodings", "raw"});
    ASSERT_TRUE(waitUntil([&] { return progress(frozen) > 0; }, 30s)) << frozen.err();
    frozen.signal(SIGSTOP);
    Child watcher = spawnViewer(mDir, bridge.port(), {"--seconds", "12"});
    ASSERT_TRUE(waitUntil([&] { return progress(watcher) >= 2; }, 30s)) << watcher.err();
    const long before = progress(watcher);
    std::this_thread::sleep_for(6s);
    const long after = progress(watcher);
    EXPECT_GE(after - before, 6 * 5) << "frames in six seconds beside a frozen viewer";
    EXPECT_EQ(watcher.wait(60s), 0) << watcher.err();

    frozen.signal(SIGKILL);
    frozen.wait(10s);
    EXPECT_TRUE(bridge.child().running()) << bridge.log();
    EXPECT_EQ(runViewer(mDir, bridge.port(), {"--frames", "2"}).exitCode, 0) << bridge.log();
}

// SIGKILL leaves no time for a stop: the service ends the session when the listener dies, and
// the next client gets one of its own.
TEST_F(LifecycleTest, KilledBridgeLeavesNoSession) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    auto bridge = std::make_unique<VncBridge>(mDir, daemon.socket());
    ASSERT_TRUE(bridge->waitReady());
    Child viewer = spawnViewer(mDir, bridge->port(), {"--seconds", "30"});
    ASSERT_TRUE(waitUntil([&] { return progress(viewer) > 0; }, 30s)) << viewer.err();

    bridge->child().signal(SIGKILL);
    EXPECT_EQ(bridge->child().wait(10s), 128 + SIGKILL);
    bridge.reset();
    EXPECT_EQ(viewer.wait(30s), 1) << "the viewer sees its server go";

    Client client(mDir);
    Result r;
    EXPECT_TRUE(waitUntil(
            [&] {
                r = client.run({"--socket", daemon.socket(), "capture", "-o", mDir.file("x.png")});
                return r.exitCode == 0;
            },
            30s))
            << r.err << daemon.log();
}

// SIGTERM stops the session before the bridge exits, with the viewers still connected.
TEST_F(LifecycleTest, TerminatedBridgeStopsItsSession) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket());
    ASSERT_TRUE(bridge.waitReady());
    Child viewer = spawnViewer(mDir, bridge.port(), {"--seconds", "30"});
    ASSERT_TRUE(waitUntil([&] { return progress(viewer) > 0; }, 30s)) << viewer.err();

    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
    EXPECT_NE(bridge.log().find("stopped the session"), std::string::npos) << bridge.log();
    EXPECT_EQ(viewer.wait(30s), 1);
    Client client(mDir);
    const Result r = client.run({"--socket", daemon.socket(), "capture", "-o", mDir.file("x.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The viewers are let go when the daemon goes; once a daemon serves the socket again the bridge
// connects to it, and a viewer gets a session from the new one.
TEST_F(LifecycleTest, BridgeComesBackWithTheDaemon) {
    auto daemon = std::make_unique<Daemon>(mDir);
    ASSERT_TRUE(daemon->waitReady()) << daemon->log();
    const std::string socket = daemon->socket();
    VncBridge bridge(mDir, socket);
    ASSERT_TRUE(bridge.waitReady());
    Child viewer = spawnViewer(mDir, bridge.port(), {"--seconds", "60"});
    ASSERT_TRUE(waitUntil([&] { return progress(viewer) > 0; }, 30s)) << viewer.err();

    EXPECT_EQ(daemon->stop(), 0);
    daemon.reset();
    EXPECT_EQ(viewer.wait(30s), 1) << "the viewer is told: its connection ends";
    EXPECT_TRUE(waitUntil(
            [&] { return bridge.log().find("the daemon went away") != std::string::npos; }, 30s))
            << bridge.log();
    // Meanwhile a viewer is turned away with the reason.
    const Result refused = runViewer(mDir, bridge.port(), {});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("daemon"), std::string::npos) << refused.err;

    Daemon again(mDir);
    ASSERT_TRUE(again.waitReady()) << again.log();
    EXPECT_TRUE(waitUntil(
            [&] { return bridge.log().find("the daemon is back") != std::string::npos; }, 30s))
            << bridge.log();
    const std::string png = mDir.file("back.png");
    const Result r = runViewer(mDir, bridge.port(), {"--frames", "2", "--out", png});
    ASSERT_EQ(r.exitCode, 0) << r.err << bridge.log();
    Image picture;
    std::string error;
    ASSERT_TRUE(readPng(png, &picture, &error)) << error;
    expectTestCard(picture, 0, "from the new daemon");
}

}  // namespace
}  // namespace rds::e2e
