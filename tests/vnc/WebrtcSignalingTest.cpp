// The WebRTC path's signaling against a raw WebSocket that breaks its rules: each bad peer is
// ended alone, with one log line that says why, while a VNC viewer watches on.
#include <android-base/unique_fd.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "Loopback.h"
#include "VncProcesses.h"

namespace rds::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The page's side of the signaling, byte by byte.
class Signaling {
  public:
    // Connects and upgrades in one go. On a refused connect or another status than 101 it reports
    // nothing itself: upgraded() stays false, and the caller has to look at that or at what nextOf
    // returns.
    explicit Signaling(int port, const std::string& origin = "") {
        mFd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        // The key is constant because the accept header derived from it goes unchecked; only the
        // status line counts. An empty origin leaves the Origin header out altogether.
        sendRaw("GET /webrtc HTTP/1.1\r\nHost: " + host +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n");
        // The head is read a byte at a time so that reading stops right at the blank line. A frame
        // sent straight after the 101 then stays in the socket for next(); a larger read could
        // swallow its start. The 5 s apply to each byte, not to the whole head.
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && readSome(&c, 1, 5s)) head += c;
        // "HTTP/1.1 101" is 12 characters long; a head cut short by a timeout or a close compares
        // unequal and counts as not upgraded.
        mUpgraded = head.compare(0, 12, "HTTP/1.1 101") == 0;
    }
    bool upgraded() const { return mUpgraded; }

    // The bridge may close while a case is still sending. MSG_NOSIGNAL turns that into an error
    // return, where SIGPIPE would end the whole test process.
    void sendRaw(const std::string& bytes) { send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // A frame as a browser sends it (masked), or as it must not.
    static std::string frame(const std::string& payload, uint8_t first = 0x81, bool mask = true) {
        // The first byte is the FIN bit plus the opcode: 0x81 is a complete text message, 0x82 a
        // complete binary one, 0x01 text whose FIN is missing, 0x89 a ping.
        std::string f(1, char(first));
        const char maskBit = mask ? char(0x80) : 0;
        // Lengths up to 125 fit the second byte; 126 and 127 there announce a 16-bit or a 64-bit
        // length, high byte first. Masked, 4000 goes out as FE 0F A0, and 70000 as FF 00 00 00 00
        // 00 01 11 70.
        if (payload.size() < 126) {
            f += char(maskBit | char(payload.size()));
        } else if (payload.size() <= 0xffff) {
            f += char(maskBit | 126);
            f += char(payload.size() >> 8);
            f += char(payload.size() & 0xff);
        } else {
            f += char(maskBit | 127);
            for (int s = 56; s >= 0; s -= 8) f += char((payload.size() >> s) & 0xff);
        }
        const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
        // The key travels in front of the payload it is XORed with. Unmasked, both the key and the
        // mask bit are left out, so the frame is well formed apart from that one rule.
        if (mask) f.append(reinterpret_cast<const char*>(key), 4);
        for (size_t i = 0; i < payload.size(); ++i) {
            f += mask ? char(payload[i] ^ key[i % 4]) : payload[i];
        }
        return f;
    }
    void sendText(const std::string& text) { sendRaw(frame(text)); }

    // The next text message, or "" when the connection ends or none comes in time.
    std::string next(std::chrono::milliseconds timeout = 10s) {
        uint8_t h[2];
        if (!readSome(h, 2, timeout)) return "";
        // Drops the mask bit. A server's frames carry no mask, so no key is read between length
        // and payload.
        uint64_t length = h[1] & 0x7f;
        if (length >= 126) {
            uint8_t ext[8];
            const size_t bytes = length == 126 ? 2 : 8;
            if (!readSome(ext, bytes, timeout)) return "";
            // The extended length replaces the marker and is built high byte first: 01 2C gives 1
            // * 256 + 44 = 300.
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | ext[i];
        }
        std::string payload(size_t(length), '\0');
        if (length > 0 && !readSome(payload.data(), payload.size(), timeout)) return "";
        // Tested after the payload is read, so a close frame is consumed whole. Other opcodes are
        // not told apart: a ping comes back as if it were a message, and no pong is sent for it.
        if ((h[0] & 0x0f) == 0x8) return "";
        return payload;
    }
    // The message of type, skipping others (the bridge's candidates).
    std::string nextOf(const std::string& type) {
        // Bounds a stream of other messages at 50; each next() has its own 10 s. The match is on
        // compact JSON, with no space around the colon.
        for (int i = 0; i < 50; ++i) {
            const std::string m = next();
            if (m.empty()) return "";
            if (m.find("\"type\":\"" + type + "\"") != std::string::npos) return m;
        }
        return "";
    }
    // Whether the bridge closes the connection within timeout (whatever it sends before).
    bool closedWithin(std::chrono::milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        char buffer[4096];
        while (Clock::now() < deadline) {
            // Polls in slices of 100 ms so that the deadline is looked at again even when nothing
            // arrives. What does arrive is thrown away, so a message a case wants to see must be
            // read before this is called.
            pollfd p{mFd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t got = recv(mFd, buffer, sizeof buffer, 0);
            // 0 is an orderly close and a negative result a reset, which TCP sends when a side
            // closes with unread input. Both mean that the bridge ended the connection.
            if (got <= 0) return true;
        }
        return false;
    }
    // Drops the TCP connection without a WebSocket close frame, as a page that vanishes would.
    void hangUp() { mFd.reset(); }

  private:
    // Despite its name it delivers exactly size bytes or fails. On failure, bytes already taken
    // are gone from the socket, so the connection is of no more use for framed reads.
    bool readSome(void* data, size_t size, std::chrono::milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            // The time left is worked out anew on each pass, so a slow trickle of bytes cannot
            // stretch the timeout. The check for zero or less also keeps a negative value from
            // poll, which would wait without end.
            const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{mFd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
            const ssize_t got = recv(mFd, bytes, size, 0);
            if (got <= 0) return false;
            bytes += got;
            size -= size_t(got);
        }
        return true;
    }

    // Owns the socket, so a connection lasts as long as its Signaling: a case that must keep its
    // place at the bridge has to keep the object alive.
    android::base::unique_fd mFd;
    bool mUpgraded = false;
};

// Finds the first string field of that name, at whatever depth, and unescapes it. A missing field
// and an empty one both give "".
std::string jsonField(const std::string& json, const std::string& name) {
    const size_t at = json.find("\"" + name + "\":\"");
    if (at == std::string::npos) return "";
    std::string out;
    // The 4 covers the two quotes round the name, the colon and the opening quote of the value:
    // for sdp, 3 + 4 = 7 characters are skipped.
    for (size_t i = at + name.size() + 4; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            const char e = json[++i];
            // An escape other than \n and \r yields the character after the backslash, which is
            // right for \" and \\.
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out += json[i];
        }
    }
    return out;
}

// Puts back the escapes jsonField took out. SDP lines end in CRLF, and JSON allows no raw control
// characters inside a string.
std::string jsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// An answer that webrtcbin takes: its own offer turned round. It never connects, which is
// what the cases after it need.
std::string answerTo(const std::string& offer) {
    std::string sdp = jsonField(offer, "sdp");
    // Direction and DTLS role are the two things an answer must turn: a side offered sendonly
    // receives, and one offered actpass has to choose a role, here active.
    sdp = std::regex_replace(sdp, std::regex("a=sendonly"), "a=recvonly");
    sdp = std::regex_replace(sdp, std::regex("a=setup:actpass"), "a=setup:active");
    return "{\"type\":\"answer\",\"sdp\":\"" + jsonEscape(sdp) + "\"}";
}

struct Case {
    const char* name;
    bool password;  // against the bridge with a password file
    // Returns void so that ASSERT macros work inside it. A failed ASSERT leaves only the lambda;
    // the loop below still checks the log and goes on to the next case.
    std::function<void(int port)> act;
    // A piece of the log line to expect, searched for only in what the bridge logs after the case
    // began.
    const char* logged;
};

class WebrtcSignalingTest : public ::testing::Test {
  protected:
    // A member of the fixture, so it outlives the daemons, bridges and viewers that the test body
    // creates in it.
    RuntimeDir mDir;
};

TEST_F(WebrtcSignalingTest, BadPeersAreEndedAlone) {
    static const std::string kCandidate =
            "{\"type\":\"candidate\",\"candidate\":\"\",\"sdpMLineIndex\":0}";
    // Each case holds its connection until the bridge has closed it.
    auto expectClosed = [](Signaling& s) { EXPECT_TRUE(s.closedWithin(20s)); };
    const std::vector<Case> cases = {
            {"malformed JSON", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 s.sendText("{not json");
                 expectClosed(s);
             },
             "ended: bad signaling: a message that is not a JSON object with a type"},
            {"a message out of order", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 s.sendText("{\"type\":\"auth\",\"response\":\"AAAA\"}");
                 expectClosed(s);
             },
             "ended: bad signaling: a message of type 'auth' out of order"},
            {"a candidate before the answer", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("offer"), "");
                 s.sendText(
                         "{\"type\":\"candidate\",\"candidate\":\"candidate:1\",\"sdpMLineIndex\":"
                         "0}");
                 expectClosed(s);
             },
             "ended: bad signaling: a message of type 'candidate' out of order"},
            {"an answer that is not SDP", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("offer"), "");
                 s.sendText("{\"type\":\"answer\",\"sdp\":\"hello\"}");
                 expectClosed(s);
             },
             "ended: bad signaling: an answer"},
            {"an oversized message", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 s.sendRaw(Signaling::frame(std::string(70000, 'x')));
                 expectClosed(s);
             },
             "ended: bad signaling: a WebSocket message of 70000 bytes"},
            {"an unmasked frame", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 s.sendRaw(Signaling::frame("{}", 0x81, false));
                 expectClosed(s);
             },
             "ended: bad signaling: an unmasked WebSocket frame"},
            {"a binary frame", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 s.sendRaw(Signaling::frame("{}", 0x82));
                 expectClosed(s);
             },
             "ended: bad signaling: a WebSocket frame of opcode 2"},
            {"a fragmented message", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 s.sendRaw(Signaling::frame("{\"ty", 0x01));
                 expectClosed(s);
             },
             "ended: bad signaling: a fragmented WebSocket message"},
            // Its pong would be as long: a control frame is at most 125 bytes.
            {"a long ping", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 s.sendRaw(Signaling::frame(std::string(4000, 'p'), 0x89));
                 expectClosed(s);
             },
             "ended: bad signaling: a WebSocket control frame that is fragmented or over 125 "
             "bytes"},
            {"a flood of candidates", false,
             [&](int port) {
                 Signaling s(port);
                 const std::string offer = s.nextOf("offer");
                 ASSERT_NE(offer, "");
                 s.sendText(answerTo(offer));
                 std::string flood;
                 for (int i = 0; i < 200; ++i) flood += Signaling::frame(kCandidate);
                 s.sendRaw(flood);
                 expectClosed(s);
             },
             "ended: bad signaling: messages faster than the limit"},
            {"a page that vanishes mid-ICE", false,
             [&](int port) {
                 Signaling s(port);
                 const std::string offer = s.nextOf("offer");
                 ASSERT_NE(offer, "");
                 s.sendText(answerTo(offer));
                 s.sendText(kCandidate);
                 s.hangUp();
             },
             "ended: the page left before its media connected"},
            // A frozen browser keeps its connection open and answers no ping: it is ended long
            // before its media's 30 s to connect are up.
            {"a page that stops answering", false,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("offer"), "");
                 expectClosed(s);
             },
             "ended: the page did not answer for 15 s"},
            {"another site's page", false,
             [&](int port) {
                 Signaling s(port, "http://elsewhere.example");
                 EXPECT_FALSE(s.upgraded());
             },
             "turned away: a page of another origin (http://elsewhere.example) asked"},
            {"a wrong password", true,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 s.sendText("{\"type\":\"auth\",\"response\":\"AAAAAAAAAAAAAAAAAAAAAA==\"}");
                 EXPECT_NE(s.nextOf("error").find("the password was wrong"), std::string::npos);
                 expectClosed(s);
             },
             "turned away: the password was wrong"},
            {"a stranger's long message", true,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 s.sendText("{\"type\":\"auth\",\"response\":\"" + std::string(20000, 'A') + "\"}");
                 expectClosed(s);
             },
             "turned away: bad signaling: more than 16384 bytes before signing in"},
            {"a silent stranger", true,
             [&](int port) {
                 Signaling s(port);
                 ASSERT_NE(s.nextOf("hello"), "");
                 expectClosed(s);
             },
             "turned away: did not sign in in time"},
            // Signing in is a stranger's step as any other: a dozen from one address are
            // greeted, within its share of the bridge's places for strangers.
            {"strangers signing in", true,
             [&](int port) {
                 std::vector<std::unique_ptr<Signaling>> crowd;
                 for (int i = 0; i < 12; ++i) {
                     crowd.push_back(std::make_unique<Signaling>(port));
                     ASSERT_NE(crowd.back()->nextOf("hello"), "") << "stranger " << i;
                 }
             },
             "turned away: the page left before"},
            // Eight at the password and 24 that have said nothing yet fill the address's 32
            // places for strangers: one more is closed at once, not greeted as a VNC viewer.
            {"strangers at the password keep their address's places", true,
             [&](int port) {
                 // The case before's strangers may still be leaving: each place is tried again
                 // for a while.
                 std::vector<std::unique_ptr<Signaling>> atPassword;
                 for (int i = 0; i < 8; ++i) {
                     for (int attempt = 0; attempt < 50; ++attempt) {
                         auto s = std::make_unique<Signaling>(port);
                         if (s->upgraded() && s->nextOf("hello") != "") {
                             atPassword.push_back(std::move(s));
                             break;
                         }
                         std::this_thread::sleep_for(100ms);
                     }
                 }
                 ASSERT_EQ(atPassword.size(), 8u);
                 std::vector<android::base::unique_fd> silent;
                 for (int i = 0; i <= 24; ++i) silent.push_back(connectTo(port));
                 char greeting[12];
                 pollfd p{silent.back().get(), POLLIN, 0};
                 ASSERT_EQ(poll(&p, 1, 5000), 1);
                 EXPECT_EQ(recv(silent.back().get(), greeting, sizeof greeting, 0), 0)
                         << "the 33rd connection was served";
             },
             "turning connections from 127.0.0.1 away: 32 of them have not authenticated yet"},
            // Last: the ban it leads to holds the address for the rest of the test. With the one
            // above, five wrong passwords, the bridge's default for a ban, counted as a VNC
            // viewer's would be.
            {"wrong passwords until the address is banned", true,
             [&](int port) {
                 for (int i = 0; i < 4; ++i) {
                     Signaling s(port);
                     ASSERT_NE(s.nextOf("hello"), "");
                     s.sendText("{\"type\":\"auth\",\"response\":\"AAAAAAAAAAAAAAAAAAAAAA==\"}");
                     EXPECT_NE(s.nextOf("error").find("the password was wrong"), std::string::npos);
                 }
             },
             "refusing 127.0.0.1 for 600 s: 5 wrong passwords"},
    };

    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    const std::string file = mDir.file("password");
    std::ofstream(file) << "s3cret\n";
    VncBridge open(mDir, daemon.socket(), {"--webrtc"});
    ASSERT_TRUE(open.waitReady());
    // A second daemon would be a second session: the gated bridge serves another socket name.
    Daemon gatedDaemon(mDir, {}, "gated.sock");
    ASSERT_TRUE(gatedDaemon.waitReady()) << gatedDaemon.log();
    VncBridge gated(mDir, gatedDaemon.socket(), {"--webrtc", "--password-file", file});
    ASSERT_TRUE(gated.waitReady());
    // A VNC viewer watches the open bridge throughout.
    Child viewer = spawnViewer(mDir, open.port(), {"--seconds", "120"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VncBridge& bridge = c.password ? gated : open;
        const size_t before = bridge.log().size();
        c.act(bridge.port());
        EXPECT_TRUE(waitUntil(
                [&] { return bridge.log().find(c.logged, before) != std::string::npos; }, 20s))
                << c.name << ": " << bridge.log().substr(before);
        EXPECT_TRUE(bridge.child().running());
    }
    // One line for each peer that was let in as far as a WebSocket: its end, and no more.
    for (VncBridge* bridge : {&open, &gated}) {
        const std::string log = bridge->log();
        std::map<std::string, int> lines;
        static const std::regex kPeer("WebRTC peer ([0-9]+) from");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), kPeer);
             it != std::sregex_iterator(); ++it) {
            ++lines[(*it)[1].str()];
        }
        for (const auto& [peer, count] : lines)
            EXPECT_EQ(count, 1) << "peer " << peer << "\n" << log;
    }
    EXPECT_TRUE(viewer.running()) << viewer.err() << open.log();
    viewer.signal(SIGTERM);
    viewer.wait(10s);
    EXPECT_EQ(runViewer(mDir, open.port(), {"--frames", "2"}).exitCode, 0) << open.log();
}

}  // namespace
}  // namespace rds::e2e
