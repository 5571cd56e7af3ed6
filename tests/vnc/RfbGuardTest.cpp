// What a viewer sends after its handshake, against the bridge as a process: a stream that the
// library would choke on ends that viewer alone, with a line in the log, while the bridge and
// its other viewers carry on; and a viewer that leaves, however it leaves, is let go, so that its
// place is free again and a listening viewer is dialled again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Loopback.h"
#include "RawViewer.h"
#include "VncProcesses.h"

namespace rds::e2e {
namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

// SetPixelFormat with bpp bits a pixel, depth, true colour when trueColour, 8 bits a colour.
std::string pixelFormat(int bpp, int depth, int trueColour = 1) {
    return bytes(
            {0, 0, 0, 0, bpp, depth, 0, trueColour, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The viewers that the bridge's /status counts; -1 when it does not answer.
int viewersNow(int port) {
    RawViewer page(port);
    if (!page.send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return -1;
    std::string reply;
    char buffer[4096];
    for (int i = 0; i < 100 && reply.find('}') == std::string::npos; ++i) {
        const ssize_t got = recv(page.fd(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, size_t(got));
    }
    const size_t at = reply.find("\"viewers\":");
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 10);
}

class RfbGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mDaemon = std::make_unique<Daemon>(mDir);
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
    }
    void startBridge(std::vector<std::string> args) {
        mBridge = std::make_unique<VncBridge>(mDir, mDaemon->socket(), std::move(args));
        ASSERT_TRUE(mBridge->waitReady());
    }
    bool bridgeAlive() { return kill(mBridge->child().pid(), 0) == 0; }

    RuntimeDir mDir;
    std::unique_ptr<Daemon> mDaemon;
    std::unique_ptr<VncBridge> mBridge;
};

// Each stream after a good handshake, then a request for the whole frame. The first is what
// real viewers send; the others must each end their viewer, the first of them the one that
// made the library divide by zero on its sending thread and killed the bridge.
TEST_F(RfbGuardTest, StreamsTheLibraryCannotTakeEndTheirViewerOnly) {
    struct Stream {
        const char* name;
        std::string sends;  // after a request for the whole frame
        bool passes;
    };
    const Stream kStreams[] = {
            {"what viewers send",
             pixelFormat(32, 24) +
                     bytes({2, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 0, 0xff, 0xff, 0xfe, 0xcc}) +
                     bytes({6, 0, 0, 0, 0, 0, 0, 3}) + "abc" +
                     bytes({6, 0, 0, 0, 0xff, 0xff, 0xff, 0xfc}) + bytes({0, 0, 0, 0}) +
                     bytes({4, 1, 0, 0, 0, 0, 0, 0x61}) + bytes({5, 0, 0, 10, 0, 10}) +
                     bytes({8, 1, 0, 0}),
             true},
            {"a scale of 2, then 0 bits a pixel", bytes({8, 2, 0, 0}) + pixelFormat(0, 0), false},
            {"again", bytes({8, 2, 0, 0}) + pixelFormat(0, 0), false},
            {"and again", bytes({8, 2, 0, 0}) + pixelFormat(0, 0), false},
            {"a scale of 0", bytes({8, 0, 0, 0}), false},
            {"PalmVNC's scale factor 0", bytes({15, 0, 0, 0}), false},
            {"24 bits a pixel", pixelFormat(24, 24), false},
            {"a colour map", pixelFormat(8, 8, 0), false},
            {"65535 encodings", bytes({2, 0, 0xff, 0xff}), false},
            {"a cut text of 2 GiB", bytes({6, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff}), false},
            {"text chat", bytes({11, 0, 0, 0, 0, 0, 0, 4}) + "chat", false},
            {"a file transfer", bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
            {"a desktop of no screens", bytes({251, 0, 0, 64, 0, 48, 0, 0}), false},
            {"an unknown type", bytes({200, 0, 0, 0}), false},
    };
    startBridge({});
    size_t refused = 0;
    for (const Stream& s : kStreams) {
        RawViewer viewer(mBridge->port());
        ASSERT_TRUE(viewer.handshake()) << s.name << "\n" << mBridge->log();
        // In one piece, so that the library's sending thread has an update under way as the
        // rest comes.
        ASSERT_TRUE(viewer.send(viewer.updateRequest() + s.sends)) << s.name;
        if (s.passes) {
            EXPECT_TRUE(viewer.getsUpdate()) << s.name << "\n" << mBridge->log();
        } else {
            EXPECT_TRUE(viewer.closedWithin(10s)) << s.name;
            ++refused;
        }
        ASSERT_TRUE(bridgeAlive()) << "after " << s.name << "\n" << mBridge->log();
    }
    const Result r = runViewer(mDir, mBridge->port(), {"--frames", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err << mBridge->log();
    EXPECT_EQ(count(mBridge->log(), "cut off the VNC viewer from 127.0.0.1: it sent"), refused)
            << mBridge->log();
    EXPECT_EQ(mBridge->stop(), 0) << mBridge->log();
}

// A listening viewer, dialled by the bridge, visits and leaves and must be dialled again; then
// viewers come and leave at other moments, right after the init message or once their first
// update has begun, closing or resetting their connection: each must be let go, its place free
// again.
TEST_F(RfbGuardTest, ViewersThatLeaveAreAlwaysLetGo) {
    const android::base::unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    startBridge({"--grace", "60000", "--max-viewers", "16", "--connect",
                 "127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
    for (int i = 0; i < 3; ++i) {
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 40000), 1) << "not dialled again after " << i << " visits\n"
                                         << mBridge->log();
        RawViewer viewer{
                android::base::unique_fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC))};
        ASSERT_TRUE(viewer.handshake()) << mBridge->log();
        viewer.getsUpdate();
    }
    ASSERT_TRUE(waitUntil([&] { return viewersNow(mBridge->port()) == 0; }, 10s)) << mBridge->log();

    // Eight at a time, each leaving at its own moment: the library's threads of one that
    // never goes keep its place and its descriptors.
    constexpr int kThreads = 8;
    constexpr int kCycles = 40;
    std::atomic<int> refused{0};
    std::vector<std::thread> cyclers;
    for (int t = 0; t < kThreads; ++t) {
        cyclers.emplace_back([&, t] {
            for (int i = 0; i < kCycles; ++i) {
                RawViewer viewer(mBridge->port());
                if (!viewer.handshake()) {
                    // Turned away while the others' places are given back.
                    ++refused;
                    std::this_thread::sleep_for(100ms);
                    continue;
                }
                if ((i + t) % 2 == 1) viewer.getsUpdate();
                if ((i + t) % 4 >= 2) {
                    const linger reset{1, 0};
                    setsockopt(viewer.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
            }
        });
    }
    for (std::thread& t : cyclers) t.join();
    // Places are given back as the library lets its viewers go, a little after they left.
    std::printf("%d of %d viewers were turned away while others were leaving\n", refused.load(),
                kThreads * kCycles);
    EXPECT_TRUE(waitUntil([&] { return viewersNow(mBridge->port()) == 0; }, 15s))
            << viewersNow(mBridge->port()) << " viewers that left were never let go\n"
            << mBridge->log();
}

}  // namespace
}  // namespace rds::e2e
