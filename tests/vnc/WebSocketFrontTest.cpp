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
#include <fstream>
#include <string>
#include <thread>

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
    while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
        pollfd p{page.fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (recv(page.fd(), &c, 1, 0) != 1) break;
        head += c;
    }
    if (head.compare(0, 12, "HTTP/1.1 101") == 0) {
        pollfd p{page.fd(), POLLIN, 0};
        poll(&p, 1, 10000);
    }
    return head.substr(0, head.find("\r\n"));
}

// A binary frame as a browser sends it, masked (with a zero mask, which leaves the bytes as
// they are).
std::string binaryFrame(const std::string& payload) {
    std::string f = "\x82";
    if (payload.size() < 126) {
        f += char(0x80 | payload.size());
    } else {
        f += char(0x80 | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xff);
    }
    return f + std::string(4, '\0') + payload;
}

// The payload of the bridge's binary frames on page, whole frames until size bytes or more
// have come, within limit.
std::string readRfb(RawViewer& page, size_t size, std::chrono::milliseconds limit = 10s) {
    std::string frames, payload;
    const Clock::time_point deadline = Clock::now() + limit;
    while (payload.size() < size && Clock::now() < deadline) {
        pollfd p{page.fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t got = recv(page.fd(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        frames.append(buffer, size_t(got));
        for (;;) {
            if (frames.size() < 2) break;
            size_t length = uint8_t(frames[1]) & 0x7f;
            size_t at = 2;
            if (length == 126) {
                if (frames.size() < 4) break;
                length = size_t(uint8_t(frames[2])) << 8 | uint8_t(frames[3]);
                at = 4;
            }
            if (frames.size() < at + length) break;
            payload += frames.substr(at, length);
            frames.erase(0, at + length);
        }
    }
    return payload;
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

namespace rds::e2e {
namespace {

// noVNC's RFB reaches the library through the viewers' guard as a VNC viewer's does: the stream
// that divided by zero in the library ends that page alone.
TEST_F(WebSocketFrontTest, ABrowsersRfbPassesTheViewersGuard) {
    startBridge({});
    const int port = mBridge->port();
    RawViewer page(port);
    ASSERT_EQ(answerTo(page, "/websockify", port, "http://127.0.0.1:" + std::to_string(port)),
              "HTTP/1.1 101 Switching Protocols");
    ASSERT_EQ(readRfb(page, 12), "RFB 003.008\n");
    ASSERT_TRUE(page.send(binaryFrame("RFB 003.008\n")));
    ASSERT_EQ(readRfb(page, 2), std::string("\1\1", 2));  // one type: none
    ASSERT_TRUE(page.send(binaryFrame(std::string(1, '\1'))));
    ASSERT_EQ(readRfb(page, 4), std::string(4, '\0'));
    ASSERT_TRUE(page.send(binaryFrame(std::string(1, '\1'))));
    ASSERT_GE(readRfb(page, 24).size(), 24u) << mBridge->log();  // with the name
    const std::string request("\3\0\0\0\0\0\0\100\0\060", 10);
    const std::string scale("\x08\x02\0\0", 4);
    const std::string noBits("\0\0\0\0\0\0\0\1\0\xff\0\xff\0\xff\x10\x08\0\0\0\0", 20);
    ASSERT_TRUE(page.send(binaryFrame(request + scale + noBits)));
    EXPECT_TRUE(page.closedWithin(10s));
    EXPECT_TRUE(waitUntil(
            [&] {
                return mBridge->log().find(
                               "cut off the VNC viewer from 127.0.0.1: it sent a pixel "
                               "format of 0 bits per pixel") != std::string::npos;
            },
            10s))
            << mBridge->log();
    EXPECT_EQ(runViewer(mDir, port, {"--frames", "1"}).exitCode, 0) << mBridge->log();
}

// With a password, a page that opens noVNC's WebSocket and gives no password is a stranger like
// any other: again and again, it never starts the session.
TEST_F(WebSocketFrontTest, BrowsersThatDoNotSignInNeverStartTheSession) {
    const std::string password = mDir.file("password");
    std::ofstream(password) << "s3cret\n";
    startBridge({"--password-file", password, "--grace", "200"});
    const int port = mBridge->port();
    for (int i = 0; i < 4; ++i) {
        RawViewer page(port);
        ASSERT_EQ(answerTo(page, "/websockify", port, ""), "HTTP/1.1 101 Switching Protocols");
        ASSERT_EQ(readRfb(page, 12), "RFB 003.008\n");
        ASSERT_TRUE(page.send(binaryFrame("RFB 003.008\n")));
        ASSERT_EQ(readRfb(page, 2), std::string("\1\2", 2));  // one type: VNC authentication
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(mBridge->log().find("started a"), std::string::npos) << mBridge->log();
}

}  // namespace
}  // namespace rds::e2e
