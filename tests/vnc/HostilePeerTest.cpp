// The bridge against peers that are not viewers, with nothing but TCP sockets from addresses
// of their own (all of 127.0.0.0/8 is the loopback's): no connection pins a core, holds a
// viewer's place, keeps the page from being served or lives past its time limit; wrong
// passwords are slowed and then refused; and the bridge stops cleanly whatever they do.
#include <android-base/unique_fd.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <rfb/rfb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "VncProcesses.h"

namespace rds::e2e {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A raw connection to the bridge from a loopback address of its own choosing.
class Peer {
  public:
    Peer(int port, const std::string& from) {
        mFd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(uint16_t(port));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(mFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(mFd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            mFd.reset();
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return mFd >= 0; }
    bool send(const std::string& bytes) {
        return ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Exactly size bytes, or fewer when the bridge closed or the time ran out.
    std::string read(size_t size, std::chrono::milliseconds limit = 10s) {
        const Clock::time_point deadline = Clock::now() + limit;
        std::string got;
        while (got.size() < size && Clock::now() < deadline) {
            pollfd p{mFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(mFd, buffer, std::min(sizeof buffer, size - got.size()), 0);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        return got;
    }
    // Reads and drops whatever comes until the bridge closes; false when it did not in time.
    bool waitClosed(std::chrono::milliseconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            pollfd p{mFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            if (recv(mFd, buffer, sizeof buffer, 0) <= 0) return true;
        }
        return false;
    }
    // The RFB handshake of a 3.8 viewer up to VNC authentication's challenge; false when the
    // bridge offers no such thing.
    bool reachChallenge() {
        if (read(12) != "RFB 003.008\n" || !send("RFB 003.008\n")) return false;
        const std::string count = read(1);
        if (count.size() != 1 || count[0] == 0) return false;
        if (read(size_t(count[0])).find('\2') == std::string::npos || !send("\2")) return false;
        mChallenge = read(16);
        return mChallenge.size() == 16;
    }
    // The response to the challenge that the password gives.
    std::string responseFor(std::string password) const {
        std::string response = mChallenge;
        rfbEncryptBytes(reinterpret_cast<unsigned char*>(response.data()), password.data());
        return response;
    }
    // Whether the bridge has ended the connection (without waiting).
    bool closed() {
        pollfd p{mFd, POLLIN, 0};
        char byte;
        return poll(&p, 1, 0) == 1 && recv(mFd, &byte, 1, MSG_PEEK) <= 0;
    }
    // A 3.8 security result: "ok" or the failure's reason.
    std::string result() {
        const std::string code = read(4);
        if (code.size() != 4) return "(nothing)";
        if (code == std::string(4, '\0')) return "ok";
        return readReason();
    }
    // The failure of a 3.8 handshake at the security types: the reason.
    std::string refusalAtTypes() {
        if (read(12) != "RFB 003.008\n" || !send("RFB 003.008\n")) return "(no version)";
        const std::string count = read(1);
        if (count != std::string(1, '\0')) return "(offered types)";
        return readReason();
    }

  private:
    std::string readReason() {
        const std::string length = read(4);
        if (length.size() != 4) return "(no reason)";
        uint32_t n;
        std::memcpy(&n, length.data(), 4);
        return read(ntohl(n));
    }

    android::base::unique_fd mFd;
    std::string mChallenge;
};

// RFB in WebSocket frames over a Peer, as a browser speaks it: binary frames, masked (with a
// zero mask, which leaves the bytes as they are) from the client.
class WebSocketPeer {
  public:
    WebSocketPeer(int port, const std::string& from, const std::string& request)
        : mPeer(port, from) {
        mPeer.send(request);
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string c = mPeer.read(1, 5s);
            if (c.empty()) return;
            head += c;
        }
        mOpen = head.compare(0, 12, "HTTP/1.1 101") == 0;
    }
    bool open() const { return mOpen; }
    bool send(const std::string& payload) {
        std::string frame = "\x82";
        frame += char(0x80 | payload.size());  // short payloads only
        frame += std::string(4, '\0');
        return mPeer.send(frame + payload);
    }
    std::string read(size_t size) {
        while (mBuffer.size() < size) {
            const std::string header = mPeer.read(2);
            if (header.size() != 2) break;
            size_t length = uint8_t(header[1]) & 0x7f;
            if (length == 126) {
                const std::string extended = mPeer.read(2);
                if (extended.size() != 2) break;
                length = size_t(uint8_t(extended[0])) << 8 | uint8_t(extended[1]);
            }
            const std::string payload = mPeer.read(length);
            if (payload.size() != length) break;
            if ((header[0] & 0x0f) == 2) mBuffer += payload;
        }
        const std::string out = mBuffer.substr(0, size);
        mBuffer.erase(0, out.size());
        return out;
    }

  private:
    Peer mPeer;
    bool mOpen = false;
    std::string mBuffer;
};

// The share of one core that a process uses over the next period.
double coreShare(pid_t pid, std::chrono::milliseconds period) {
    const double before = cpuSeconds(pid);
    std::this_thread::sleep_for(period);
    return (cpuSeconds(pid) - before) / std::chrono::duration<double>(period).count();
}

int threads(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("Threads:");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string loopback(int b, int c, int d) {
    return "127." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

const std::string kWebSocketRequest =
        "GET /websockify HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: binary\r\n\r\n";

class HostilePeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mDaemon = std::make_unique<Daemon>(mDir);
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
        mPassword = mDir.file("password");
        std::ofstream(mPassword) << "s3cret\n";
    }
    void startBridge(std::vector<std::string> args) {
        mBridge = std::make_unique<VncBridge>(mDir, mDaemon->socket(), std::move(args));
        ASSERT_TRUE(mBridge->waitReady());
        mPid = mBridge->child().pid();
    }
    std::string log() const { return mBridge->log(); }

    RuntimeDir mDir;
    std::unique_ptr<Daemon> mDaemon;
    std::unique_ptr<VncBridge> mBridge;
    std::string mPassword;
    pid_t mPid = -1;
};

// A peer silent past the bridge's first wait (when a VNC viewer's connection is taken for one)
// that then sends too few bytes for anything, after a delay of its own, and leaves or stays.
// The library's own look for a WebSocket request, had it been handed such a socket, would spin
// on the bytes for ever when they came within its wait.
std::thread lateBytes(int port, const std::string& from, std::chrono::milliseconds delay, int bytes,
                      bool stay) {
    return std::thread([=] {
        Peer peer(port, from);
        std::this_thread::sleep_for(delay);
        peer.send(std::string(size_t(bytes), 'G'));
        if (stay) peer.waitClosed(20s);
    });
}

std::vector<std::thread> manyLateBytes(int port, int third) {
    std::vector<std::thread> peers;
    for (int i = 0; i < 16; ++i) {
        peers.push_back(lateBytes(port, loopback(0, third, i + 1), 150ms + 10ms * i, i % 3 + 1,
                                  i % 2 == 1));
    }
    return peers;
}

TEST_F(HostilePeerTest, LateBytesCostNoCoreAndHoldNoViewersPlace) {
    startBridge({"--grace", "300", "--max-viewers", "2"});
    // A viewer keeps the session running, so that a connection is handed on at once.
    Child watching = spawnViewer(mDir, mBridge->port(), {"--seconds", "8"});
    ASSERT_TRUE(
            waitUntil([&] { return watching.out().find("progress") != std::string::npos; }, 30s))
            << watching.err() << log();
    const int watchedThreads = threads(mPid);

    std::vector<std::thread> peers = manyLateBytes(mBridge->port(), 1);
    std::this_thread::sleep_for(1s);
    const double share = coreShare(mPid, 2s);
    std::printf("bridge CPU with late bytes from 16 connections: %.1f%% of a core\n", 100 * share);
    EXPECT_LT(share, 0.25) << "a thread spins on the late bytes";

    // The second viewer's place is free, and the session ends once both have gone.
    const Result viewer = runViewer(mDir, mBridge->port(), {"--frames", "1"});
    EXPECT_EQ(viewer.exitCode, 0) << viewer.err << log();
    EXPECT_EQ(watching.wait(30s), 0) << watching.err();
    EXPECT_TRUE(
            waitUntil([&] { return log().find("the last viewer left") != std::string::npos; }, 30s))
            << log();
    // Every connection the bridge dropped took its threads with it.
    for (std::thread& t : peers) t.join();
    EXPECT_TRUE(waitUntil([&] { return threads(mPid) < watchedThreads; }, 15s))
            << threads(mPid) << " threads, " << watchedThreads << " with a viewer";
}

// How long a connection that stalls at each step lives, and what it costs meanwhile.
TEST_F(HostilePeerTest, StalledConnectionsAreDroppedWithinTheirStepsLimit) {
    struct Stall {
        const char* name;
        bool version;       // answers the bridge's version first
        std::string sends;  // then nothing more
    };
    const Stall kStalls[] = {
            {"silent", false, ""},
            {"a byte", false, "G"},
            {"half a request", false, "GET / HTTP/1.1\r\nHost:"},
            {"the security type", true, ""},
            {"a WebSocket request", false, kWebSocketRequest},
    };
    startBridge({});
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> peers;
    std::vector<double> lives(std::size(kStalls), -1);
    for (size_t i = 0; i < std::size(kStalls); ++i) {
        peers.emplace_back([&, i] {
            Peer peer(mBridge->port(), loopback(0, 2, int(i) + 1));
            if (!peer.connected()) return;
            if (kStalls[i].version &&
                (peer.read(12) != "RFB 003.008\n" || !peer.send("RFB 003.008\n"))) {
                return;
            }
            peer.send(kStalls[i].sends);
            if (peer.waitClosed(60s)) lives[i] = secondsSince(start);
        });
    }
    std::this_thread::sleep_for(1s);
    const double share = coreShare(mPid, 2s);
    for (std::thread& t : peers) t.join();
    std::printf("bridge CPU with %zu stalled connections: %.1f%% of a core\n", std::size(kStalls),
                100 * share);
    EXPECT_LT(share, 0.25);
    for (size_t i = 0; i < std::size(kStalls); ++i) {
        std::printf("a connection stalled at %s was dropped after %.2f s\n", kStalls[i].name,
                    lives[i]);
        EXPECT_GE(lives[i], 0) << kStalls[i].name << " was never dropped";
        EXPECT_LT(lives[i], 30) << kStalls[i].name;
    }
    EXPECT_EQ(runViewer(mDir, mBridge->port(), {"--frames", "1"}).exitCode, 0) << log();
}

// A browser whose first segment was lost sends its request after the bridge has greeted it as
// a VNC viewer; the start of a method, not of a version, is enough to close it, so that it
// asks again at once instead of after the handshake's step limit, and the log says why.
TEST_F(HostilePeerTest, ARequestThatComesAfterTheVncGreetingIsClosedAtOnce) {
    startBridge({});
    Peer peer(mBridge->port(), loopback(0, 3, 1));
    ASSERT_TRUE(peer.connected());
    ASSERT_EQ(peer.read(12), "RFB 003.008\n");
    ASSERT_TRUE(peer.send("GET "));
    const Clock::time_point sent = Clock::now();
    EXPECT_TRUE(peer.waitClosed(10s));
    EXPECT_LT(secondsSince(sent), 1.0);
    EXPECT_TRUE(waitUntil(
            [&] {
                return log().find("request (GET ...) came after the VNC greeting") !=
                       std::string::npos;
            },
            5s))
            << log();
}

// A hundred strangers from as many addresses hold connections, a few of them at the password,
// and one address tries for more than its share: the viewer with the password still comes in
// (at most one viewer here, and it is the one).
TEST_F(HostilePeerTest, StrangersCannotCrowdOutAViewerWhoKnowsThePassword) {
    startBridge({"--password-file", mPassword, "--max-viewers", "1"});
    std::vector<std::unique_ptr<Peer>> strangers;
    for (int i = 1; i <= 100; ++i) {
        strangers.push_back(std::make_unique<Peer>(mBridge->port(), loopback(0, 3, i)));
    }
    std::vector<std::unique_ptr<Peer>> greedy;
    for (int i = 0; i < 40; ++i) {
        greedy.push_back(std::make_unique<Peer>(mBridge->port(), "127.0.0.2"));
    }
    std::vector<std::unique_ptr<Peer>> atPassword;
    for (int i = 1; i <= 32; ++i) {
        atPassword.push_back(std::make_unique<Peer>(mBridge->port(), loopback(0, 4, 1)));
        EXPECT_TRUE(atPassword.back()->reachChallenge()) << "stranger " << i << " at the password";
    }
    // One address has a share of its own: one more connection is closed at once.
    Peer oneMore(mBridge->port(), loopback(0, 4, 1));
    EXPECT_TRUE(oneMore.waitClosed(2s));
    EXPECT_EQ(oneMore.read(12, 100ms), "");

    const Clock::time_point start = Clock::now();
    const Result r = runViewer(mDir, mBridge->port(), {"--password-file", mPassword});
    std::printf("with %zu strangers connected the viewer had its first frame in %.0f ms\n",
                strangers.size() + greedy.size() + atPassword.size(), 1000 * secondsSince(start));
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    for (auto& s : strangers) EXPECT_TRUE(s->connected());
}

// Strangers from 24 networks (one address each, all of 127.0.0.0/8 is the loopback's) fill
// every place at the password, more than there are, and take each place back as soon as it is
// lost: a viewer with the password, and a request for /status, from a network of their own
// still come in, each taking the place of a flood's stranger.
TEST_F(HostilePeerTest, AFloodFromManyNetworksCannotKeepOutAViewerWhoKnowsThePassword) {
    startBridge({"--password-file", mPassword, "--max-viewers", "1"});
    constexpr int kNetworks = 24;
    constexpr int kEach = 32;  // an address's share
    std::atomic<bool> stop{false};
    std::atomic<int> held{0};
    std::vector<std::thread> flood;
    for (int n = 0; n < kNetworks; ++n) {
        flood.emplace_back([&, n] {
            std::vector<std::unique_ptr<Peer>> mine;
            const Clock::time_point end = Clock::now() + 90s;
            while (!stop && Clock::now() < end) {
                for (auto it = mine.begin(); it != mine.end();) {
                    if ((*it)->closed()) {
                        it = mine.erase(it);
                        --held;
                    } else {
                        ++it;
                    }
                }
                if (mine.size() < size_t(kEach)) {
                    auto peer = std::make_unique<Peer>(mBridge->port(), loopback(0, 20 + n, 1));
                    if (peer->reachChallenge()) {
                        mine.push_back(std::move(peer));
                        ++held;
                        continue;
                    }
                }
                std::this_thread::sleep_for(20ms);
            }
            held -= int(mine.size());
        });
    }
    ASSERT_TRUE(waitUntil([&] { return held >= 500; }, 60s)) << held << " held\n" << log();
    std::this_thread::sleep_for(500ms);
    std::printf("the flood holds %d strangers at the password\n", held.load());

    Peer page(mBridge->port(), "127.0.0.1");
    const Clock::time_point asked = Clock::now();
    page.send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(page.read(12, 10s), "HTTP/1.1 200") << log();
    std::printf("/status answered in %.0f ms\n", 1000 * secondsSince(asked));

    const Clock::time_point start = Clock::now();
    const Result r = runViewer(mDir, mBridge->port(), {"--password-file", mPassword});
    std::printf("the viewer had its first frame in %.0f ms\n", 1000 * secondsSince(start));
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    stop = true;
    for (std::thread& t : flood) t.join();
    EXPECT_NE(log().find("every place for strangers is taken"), std::string::npos) << log();
}

// Browsers from 20 networks open noVNC's WebSocket, more of them than there are places, and
// never log in: the bridge greets each as a VNC viewer, a stranger that a newcomer can take the
// place of, and what they hold stays above FD_SETSIZE, so the library's select() never meets a
// descriptor past it (which aborted the bridge when the library held such browsers itself); a
// viewer with the password still comes in.
TEST_F(HostilePeerTest, BrowsersThatNeverLogInCannotKeepOutAViewerWhoKnowsThePassword) {
    startBridge({"--password-file", mPassword, "--max-viewers", "1"});
    constexpr int kNetworks = 20;
    constexpr int kEach = 30;
    std::vector<std::vector<std::unique_ptr<WebSocketPeer>>> browsers(kNetworks);
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kNetworks; ++n) {
        threads.emplace_back([&, n] {
            for (int i = 0; i < kEach; ++i) {
                browsers[size_t(n)].push_back(std::make_unique<WebSocketPeer>(
                        mBridge->port(), loopback(0, 50 + n, 1), kWebSocketRequest));
                if (browsers[size_t(n)].back()->open()) ++opened;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::printf("%d of %d browsers that never log in were let in\n", opened.load(),
                kNetworks * kEach);
    EXPECT_GT(opened, 0) << log();

    Peer page(mBridge->port(), "127.0.0.1");
    page.send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(page.read(12, 10s), "HTTP/1.1 200") << log();
    const Clock::time_point start = Clock::now();
    const Result r = runViewer(mDir, mBridge->port(), {"--password-file", mPassword});
    std::printf("the viewer had its first frame in %.0f ms\n", 1000 * secondsSince(start));
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
}

// Connections from one address that all had their challenge before its fifth wrong password:
// five guesses are judged, the others refused unjudged, and a right one among the late ones
// too.
TEST_F(HostilePeerTest, GuessesInParallelAreJudgedOnlyUpToTheBan) {
    startBridge({"--password-file", mPassword, "--auth-failures", "5", "--auth-ban", "60"});
    const std::string guesser = "127.0.0.8";
    constexpr int kGuesses = 31;
    std::vector<std::unique_ptr<Peer>> peers(kGuesses + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i <= kGuesses; ++i) {
        threads.emplace_back([&, i] {
            peers[size_t(i)] = std::make_unique<Peer>(mBridge->port(), guesser);
            EXPECT_TRUE(peers[size_t(i)]->reachChallenge()) << "guess " << i;
        });
    }
    for (std::thread& t : threads) t.join();
    threads.clear();
    std::vector<std::string> results(kGuesses);
    for (int i = 0; i < kGuesses; ++i) {
        threads.emplace_back([&, i] {
            peers[size_t(i)]->send(std::string(16, '\0'));
            results[size_t(i)] = peers[size_t(i)]->result();
        });
    }
    for (std::thread& t : threads) t.join();
    int judged = 0, refused = 0;
    for (const std::string& r : results) {
        if (r == "wrong password") ++judged;
        if (r.find("too many wrong passwords") != std::string::npos) ++refused;
    }
    EXPECT_EQ(judged, 5) << log();
    EXPECT_EQ(refused, kGuesses - 5) << log();
    Peer& late = *peers.back();
    late.send(late.responseFor("s3cret"));
    EXPECT_NE(late.result().find("too many wrong passwords"), std::string::npos);
}

// A stranger that comes back with the same fault hundreds of times: the log has a few of its
// lines, and then how many more there were, every one accounted for.
TEST_F(HostilePeerTest, AStrangerThatComesBackBadlyIsLoggedAFewTimes) {
    startBridge({"--max-viewers", "1"});
    Child watching = spawnViewer(mDir, mBridge->port(), {"--seconds", "60"});
    ASSERT_TRUE(
            waitUntil([&] { return watching.out().find("progress") != std::string::npos; }, 30s))
            << watching.err() << log();
    constexpr int kThreads = 10;
    constexpr int kEach = 30;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kEach; ++n) {
                Peer peer(mBridge->port(), "127.0.0.9");
                if (peer.refusalAtTypes().find("already serves") != std::string::npos) ++refused;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Five lines and a summary for each window of 10 s that the refusals spanned.
    const size_t windows = size_t(secondsSince(start) / 10) + 2;
    ASSERT_EQ(refused, kThreads * kEach) << log();
    const std::string kLine = "turned a VNC viewer away: the bridge already serves 1 viewers";
    // Each window's held-back lines are told when it ends.
    static const std::regex kMore(" \\(([0-9]+) more like this in the last 10 s\\)");
    auto accounted = [&] {
        const std::string text = log();
        int total = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(kLine) == std::string::npos) continue;
            std::smatch m;
            total += 1 + (std::regex_search(line, m, kMore) ? std::stoi(m[1]) : 0);
        }
        return total;
    };
    EXPECT_TRUE(waitUntil([&] { return accounted() == refused; }, 15s))
            << accounted() << " accounted for\n"
            << log();
    std::printf("%d refusals took %zu lines of the log\n", refused.load(), count(log(), kLine));
    EXPECT_LE(count(log(), kLine), 6 * windows) << log();
    watching.signal(SIGTERM);
    watching.wait(10s);
}

// Reconnecting peers that each send one byte and wait: from one address, and from many.
TEST_F(HostilePeerTest, OneByteReconnectersDoNotKeepThePageFromBeingServed) {
    startBridge({});
    std::atomic<bool> stop{false};
    std::vector<std::thread> reconnecters;
    for (int i = 0; i < 100; ++i) {
        const std::string from = i < 50 ? "127.0.0.2" : loopback(0, 5, i);
        reconnecters.emplace_back([&, from] {
            while (!stop) {
                Peer peer(mBridge->port(), from);
                if (peer.connected() && peer.send("G")) peer.waitClosed(5s);
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 5; ++i) {
        Peer page(mBridge->port(), "127.0.0.1");
        ASSERT_TRUE(page.connected());
        page.send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(page.read(12, 10s), "HTTP/1.1 200") << "request " << i << "\n" << log();
        std::this_thread::sleep_for(200ms);
    }
    stop = true;
    for (std::thread& t : reconnecters) t.join();
}

// Three wrong passwords within the ban time: each answered late, then the address is refused,
// even with the right password, and told why; another address is not.
TEST_F(HostilePeerTest, WrongPasswordsAreSlowedThenRefused) {
    startBridge({"--password-file", mPassword, "--auth-failures", "3", "--auth-ban", "60"});
    const std::string guesser = "127.0.0.3";
    for (int i = 1; i <= 3; ++i) {
        Peer peer(mBridge->port(), guesser);
        ASSERT_TRUE(peer.reachChallenge()) << "guess " << i;
        const Clock::time_point sent = Clock::now();
        peer.send(std::string(16, '\0'));
        EXPECT_EQ(peer.result(), "wrong password") << "guess " << i;
        EXPECT_GE(secondsSince(sent), 0.9) << "guess " << i << " was answered at once";
    }
    for (int i = 0; i < 2; ++i) {
        Peer peer(mBridge->port(), guesser);
        EXPECT_NE(peer.refusalAtTypes().find("too many wrong passwords"), std::string::npos);
    }
    const Result r = runViewer(mDir, mBridge->port(), {"--password-file", mPassword});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(count(log(), "refusing " + guesser), 1u) << log();
}

// A browser's password is checked by the RFB server, through the bridge: its wrong ones count
// with those of VNC viewers from the same address.
TEST_F(HostilePeerTest, WrongPasswordsFromBrowsersCountToo) {
    startBridge({"--password-file", mPassword, "--auth-failures", "3", "--auth-ban", "60"});
    const std::string guesser = "127.0.0.4";
    for (int i = 1; i <= 3; ++i) {
        WebSocketPeer browser(mBridge->port(), guesser, kWebSocketRequest);
        ASSERT_TRUE(browser.open()) << "guess " << i << "\n" << log();
        ASSERT_EQ(browser.read(12), "RFB 003.008\n");
        browser.send("RFB 003.008\n");
        const std::string types = browser.read(1);
        ASSERT_EQ(types.size(), 1u);
        ASSERT_NE(browser.read(size_t(types[0])).find('\2'), std::string::npos);
        browser.send("\2");
        ASSERT_EQ(browser.read(16).size(), 16u);
        const Clock::time_point sent = Clock::now();
        browser.send(std::string(16, '\0'));
        EXPECT_EQ(browser.read(4), std::string("\0\0\0\1", 4)) << "guess " << i;
        EXPECT_GE(secondsSince(sent), 0.9) << "guess " << i << " was answered at once";
    }
    EXPECT_FALSE(WebSocketPeer(mBridge->port(), guesser, kWebSocketRequest).open());
    Peer viewer(mBridge->port(), guesser);
    EXPECT_NE(viewer.refusalAtTypes().find("too many wrong passwords"), std::string::npos);
    EXPECT_EQ(count(log(), "refusing " + guesser), 1u) << log();
}

// A stop while every kind of peer is at every step ends the bridge cleanly (its fixture checks
// the exit status) and in bounded time.
TEST_F(HostilePeerTest, StopsCleanlyWhateverItsPeersAreDoing) {
    startBridge({"--password-file", mPassword});
    std::vector<std::unique_ptr<Peer>> peers;
    auto peer = [&](int i) -> Peer& {
        peers.push_back(std::make_unique<Peer>(mBridge->port(), loopback(0, 6, i)));
        return *peers.back();
    };
    peer(1);                                // silent
    peer(3).send("GET / HTTP/1.1\r\n");     // half a request
    peer(4).send(kWebSocketRequest);        // a browser that says no more
    EXPECT_TRUE(peer(5).reachChallenge());  // at the password
    Peer& wrong = peer(6);                  // a wrong password, being answered
    EXPECT_TRUE(wrong.reachChallenge());
    Child viewer =
            spawnViewer(mDir, mBridge->port(), {"--password-file", mPassword, "--seconds", "60"});
    std::vector<std::thread> late = manyLateBytes(mBridge->port(), 7);
    std::this_thread::sleep_for(400ms);
    wrong.send(std::string(16, '\0'));
    ASSERT_TRUE(waitUntil([&] { return viewer.out().find("server ") != std::string::npos; }, 30s))
            << viewer.err();

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(mBridge->stop(30s), 0) << log();
    std::printf("stopped in %.2f s\n", secondsSince(start));
    EXPECT_LT(secondsSince(start), 15) << log();
    viewer.wait(30s);
    for (std::thread& t : late) t.join();
}

}  // namespace
}  // namespace rds::e2e
