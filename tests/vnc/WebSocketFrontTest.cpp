// The bridge's WebSockets against pages and peers that are not the bridge's own: another site's
// page in the viewer's browser is refused on every WebSocket path unless --allow-origin names
// it, and a peer that floods its WebSocket with tiny frames is cut off while the bridge's memory
// stays where it was.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "RawViewer.h"
#include "VncProcesses.h"

namespace rds::e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::string upgradeRequest(const std::string& path, int port, const std::string& origin) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Protocol: binary\r\n" +
           (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
}

// The status line of the bridge's answer to a WebSocket request from a page of origin. An
// upgraded WebSocket is kept until the bridge's first message on it has come: LibVNCServer
// leaks a WebSocket's state when its peer leaves before it has sent its version.
std::string answerTo(RawViewer& page, const std::string& path, int port,
                     const std::string& origin) {
    if (!page.send(upgradeRequest(path, port, origin))) return "(not sent)";
    std::string head;
    char c;
    const Clock::time_point deadline = Clock::now() + 10s;
    size_t end = std::string::npos;
    while ((end == std::string::npos || head.size() == end + 4) && Clock::now() < deadline) {
        pollfd p{page.fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (recv(page.fd(), &c, 1, 0) != 1) break;
        head += c;
        end = head.find("\r\n\r\n");
        if (end != std::string::npos && head.compare(0, 12, "HTTP/1.1 101") != 0) break;
    }
    return head.substr(0, head.find("\r\n"));
}

class WebSocketFrontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mDaemon = std::make_unique<Daemon>(mDir, std::vector<std::string>{"--panel", "64x48"});
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
    }
    void startBridge(std::vector<std::string> args) {
        mBridge = std::make_unique<VncBridge>(mDir, mDaemon->socket(), std::move(args));
        ASSERT_TRUE(mBridge->waitReady());
    }

    RuntimeDir mDir;
    std::unique_ptr<Daemon> mDaemon;
    std::unique_ptr<VncBridge> mBridge;
};

TEST_F(WebSocketFrontTest, OnlyThePagesOwnOriginOrAnAllowedOneOpensAWebSocket) {
    struct Case {
        const char* path;
        const char* origin;  // "" for none; "own" for the page's own
        const char* answer;
    };
    const Case kByDefault[] = {
            {"/webrtc", "", "HTTP/1.1 101 Switching Protocols"},
            {"/websockify", "own", "HTTP/1.1 101 Switching Protocols"},
            {"/websockify", "https://evil.example", "HTTP/1.1 403 Forbidden"},
            {"/websockify", "null", "HTTP/1.1 403 Forbidden"},
            {"/webrtc", "https://evil.example", "HTTP/1.1 403 Forbidden"},
    };
    const Case kAllowed[] = {
            {"/websockify", "https://viewer.example:8443", "HTTP/1.1 101 Switching Protocols"},
            {"/webrtc", "HTTPS://VIEWER.example:8443", "HTTP/1.1 101 Switching Protocols"},
            {"/websockify", "https://viewer.example", "HTTP/1.1 403 Forbidden"},
            {"/websockify", "own", "HTTP/1.1 101 Switching Protocols"},
    };
    auto check = [this](const auto& cases) {
        const int port = mBridge->port();
        for (const Case& c : cases) {
            const std::string origin = std::string(c.origin) == "own"
                                               ? "http://127.0.0.1:" + std::to_string(port)
                                               : c.origin;
            RawViewer page(port);
            EXPECT_EQ(answerTo(page, c.path, port, origin), c.answer)
                    << c.path << " from " << origin;
        }
    };
    startBridge({"--webrtc"});
    check(kByDefault);
    EXPECT_NE(mBridge->log().find("turned away: a page of another origin (https://evil.example)"),
              std::string::npos)
            << mBridge->log();
    ASSERT_EQ(mBridge->stop(), 0);
    startBridge({"--webrtc", "--allow-origin", "https://viewer.example:8443"});
    check(kAllowed);
}

// A WebRTC peer that sends frame after tiny frame without reading anything back, for at most a
// few seconds: it must be cut off, with one line in the log, and the bridge must not grow.
TEST_F(WebSocketFrontTest, AFloodOfTinyFramesEndsThePeerNotTheBridgesMemory) {
    struct Flood {
        const char* name;
        std::string frame;  // masked with a zero mask
    };
    const Flood kFloods[] = {
            {"pings", std::string("\x89\x80\0\0\0\0", 6)},
            {"empty messages", std::string("\x81\x80\0\0\0\0", 6)},
    };
    startBridge({"--webrtc"});
    const pid_t pid = mBridge->child().pid();
    const long before = residentKib(pid);
    for (const Flood& f : kFloods) {
        RawViewer peer(mBridge->port());
        ASSERT_EQ(answerTo(peer, "/webrtc", mBridge->port(), ""),
                  "HTTP/1.1 101 Switching Protocols");
        std::string burst;
        for (int i = 0; i < 4096; ++i) burst += f.frame;
        const Clock::time_point start = Clock::now();
        long peak = before;
        bool cutOff = false;
        while (!cutOff && Clock::now() - start < 5s && peak - before < 256 * 1024) {
            pollfd p{peer.fd(), POLLOUT, 0};
            if (poll(&p, 1, 50) == 1) {
                const ssize_t sent =
                        send(peer.fd(), burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                cutOff = (p.revents & (POLLERR | POLLHUP)) != 0 || (sent < 0 && errno != EAGAIN);
            }
            peak = std::max(peak, residentKib(pid));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("a flood of %s: cut off %s after %.2f s, the bridge grew by %ld KiB\n", f.name,
                    cutOff ? "yes" : "no", seconds, peak - before);
        EXPECT_TRUE(cutOff) << f.name;
        // The session that the peer started takes some 16 MiB of its own.
        EXPECT_LT(peak - before, 64 * 1024) << f.name << " grew the bridge";
    }
    const std::string log = mBridge->log();
    EXPECT_NE(log.find("bad signaling: WebSocket frames faster than"), std::string::npos) << log;
}

}  // namespace
}  // namespace rds::e2e
