// rdsvnc --tls-cert/--tls-key: the page over HTTPS and noVNC and WebRTC's signaling over WSS on
// the bridge's one port, with a certificate that the test makes and headless Chromium trusts by
// its key; plain HTTP sent to HTTPS, plain VNC viewers served as before; and handshakes that
// stall or make no sense dropped in bounded time, within the strangers' budget.
#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <android-base/unique_fd.h>

#include "VncProcesses.h"

namespace rds::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A TCP connection to the bridge from a loopback address of the test's choice.
android::base::unique_fd connectFrom(const char* source, int port) {
    android::base::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        fd.reset();
    }
    return fd;
}

// How long until the bridge closes the connection (reading and dropping what it sends), or -1
// when it has not within limit.
double secondsUntilClosed(int fd, std::chrono::milliseconds limit) {
    const Clock::time_point start = Clock::now();
    char buffer[4096];
    while (Clock::now() - start < limit) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return std::chrono::duration<double>(Clock::now() - start).count();
    }
    return -1;
}

// What the bridge answers to one plain request.
std::string plainAnswer(int port, const std::string& request) {
    const android::base::unique_fd fd = connectFrom("127.0.0.1", port);
    if (!fd.ok()) return "";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, size_t(got));
    }
    return answer;
}

// The CPU time (user and system, all threads) a process has used, in seconds.
double cpuSeconds(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // After the name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// A browser's side of a TLS connection, as little of one as the tests need: GnuTLS with the
// bridge's certificate taken unchecked, on a blocking socket whose waits are bounded.
class TlsClient {
  public:
    explicit TlsClient(int port) : mFd(connectFrom("127.0.0.1", port)) {
        if (!mFd.ok() || gnutls_certificate_allocate_credentials(&mCredentials) < 0 ||
            gnutls_init(&mSession, GNUTLS_CLIENT) < 0 ||
            gnutls_set_default_priority(mSession) < 0 ||
            gnutls_credentials_set(mSession, GNUTLS_CRD_CERTIFICATE, mCredentials) < 0) {
            return;
        }
        const timeval wait{10, 0};
        setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        gnutls_transport_set_int(mSession, mFd.get());
        int status;
        do {
            status = gnutls_handshake(mSession);
        } while (status < 0 && gnutls_error_is_fatal(status) == 0 && status != GNUTLS_E_AGAIN);
        mReady = status == 0;
    }
    ~TlsClient() {
        if (mSession != nullptr) gnutls_deinit(mSession);
        if (mCredentials != nullptr) gnutls_certificate_free_credentials(mCredentials);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    bool ready() const { return mReady; }
    int fd() const { return mFd.get(); }
    // One record.
    bool send(const std::string& text) {
        return gnutls_record_send(mSession, text.data(), text.size()) == ssize_t(text.size());
    }
    // Everything until the bridge ends the connection, or 10 s without a byte.
    std::string answer() {
        std::string all;
        char buffer[4096];
        const Clock::time_point deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            const ssize_t got = gnutls_record_recv(mSession, buffer, sizeof buffer);
            // Also what a post-handshake message (TLS 1.3's session ticket) leaves.
            if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) continue;
            if (got <= 0) break;
            all.append(buffer, size_t(got));
        }
        return all;
    }

  private:
    android::base::unique_fd mFd;
    gnutls_certificate_credentials_t mCredentials = nullptr;
    gnutls_session_t mSession = nullptr;
    bool mReady = false;
};

// The start of a TLS 1.2 ClientHello record that announces 512 bytes and sends 9 of them.
const std::string kPartialHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc", 9);

class TlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mCert = mDir.file("cert.pem");
        mKey = mDir.file("key.pem");
        ASSERT_TRUE(makeCertificate(mCert, mKey, "127.0.0.1"))
                << readFile(mDir.file("openssl.err"));
        mSpki = spkiHash(mCert);
        ASSERT_FALSE(mSpki.empty());
        mDaemon = std::make_unique<Daemon>(mDir);
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
    }

    bool makeCertificate(const std::string& cert, const std::string& key, const std::string& ip) {
        Child::Options options;
        options.stdoutPath = mDir.file("openssl.out");
        options.stderrPath = mDir.file("openssl.err");
        Child openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert, "-days",
                       "2", "-subj", "/CN=" + ip, "-addext", "subjectAltName=IP:" + ip},
                      options);
        return openssl.wait(30s) == 0;
    }

    // The certificate's public key's SHA-256, base64, as Chromium's SPKI list takes it.
    std::string spkiHash(const std::string& cert) {
        Child::Options options;
        options.stdoutPath = mDir.file("spki.out");
        options.stderrPath = mDir.file("spki.err");
        Child sh({"/bin/sh", "-c",
                  "openssl x509 -in '" + cert +
                          "' -pubkey -noout | openssl pkey -pubin -outform der | "
                          "openssl dgst -sha256 -binary | base64"},
                 options);
        if (sh.wait(30s) != 0) return "";
        std::string hash = sh.out();
        while (!hash.empty() && std::isspace(static_cast<unsigned char>(hash.back()))) {
            hash.pop_back();
        }
        return hash;
    }

    std::unique_ptr<VncBridge> tlsBridge(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--tls-cert", mCert, "--tls-key", mKey});
        auto bridge = std::make_unique<VncBridge>(mDir, mDaemon->socket(), extra);
        return bridge->waitReady() ? std::move(bridge) : nullptr;
    }

    PageView load(const std::string& url, const std::string& png) {
        return loadPage(mDir, url, png, "frame", "", {"RDS_TRUST_SPKI=" + mSpki});
    }

    RuntimeDir mDir;
    std::string mCert;
    std::string mKey;
    std::string mSpki;
    std::unique_ptr<Daemon> mDaemon;
};

// Chromium, trusting the test's key, loads the page over HTTPS and noVNC shows the test card
// over WSS; the same page over plain HTTP from a bridge without TLS is the yardstick for the
// time to the first frame.
TEST_F(TlsTest, PageOverHttpsShowsTheTestCardThroughWss) {
    VncBridge plain(mDir, mDaemon->socket());
    ASSERT_TRUE(plain.waitReady());
    const PageView http = load("http://127.0.0.1:" + std::to_string(plain.port()) + "/?mode=vnc",
                               mDir.file("http.png"));
    ASSERT_EQ(http.exitCode, 0) << http.json << http.err << plain.log();
    ASSERT_EQ(plain.stop(), 0);

    auto bridge = tlsBridge();
    ASSERT_NE(bridge, nullptr);
    const std::string png = mDir.file("https.png");
    const PageView https =
            load("https://127.0.0.1:" + std::to_string(bridge->port()) + "/?mode=vnc", png);
    ASSERT_EQ(https.exitCode, 0) << https.json << https.err << bridge->log();
    std::printf("first frame: HTTP %.0f ms, HTTPS %.0f ms\n", http.number("ms"),
                https.number("ms"));
    RecordProperty("http_first_frame_ms", std::to_string(http.number("ms")));
    RecordProperty("https_first_frame_ms", std::to_string(https.number("ms")));

    Image canvas;
    ASSERT_NO_FATAL_FAILURE(pageCanvas(https, png, &canvas));
    expectTestCard(canvas, 24, "the page over HTTPS");
}

// A suite of its own, as the WebRTC suites are, since ThreadSanitizer's preset leaves out
// those whose libraries it cannot see into.
class WebrtcOverTlsTest : public TlsTest {};

// WebRTC's signaling WebSocket works over WSS: the page over HTTPS plays the stream.
TEST_F(WebrtcOverTlsTest, SignalingWorksOverWss) {
    auto bridge = tlsBridge({"--webrtc"});
    ASSERT_NE(bridge, nullptr);
    const std::string prefix = mDir.file("webrtc");
    Child::Options options;
    options.stdoutPath = prefix + ".out";
    options.stderrPath = prefix + ".err";
    Child browser({"/usr/bin/env", "RDS_TRUST_SPKI=" + mSpki, RDS_NODE_PATH, RDS_WEBRTC_SCRIPT,
                   "https://127.0.0.1:" + std::to_string(bridge->port()) + "/?mode=webrtc", prefix,
                   prefix + ".profile", "60", "1", "2"},
                  options);
    ASSERT_EQ(browser.wait(150s), 0) << browser.out() << browser.err() << bridge->log();
    EXPECT_NE(browser.out().find("\"path\":\"webrtc\""), std::string::npos) << browser.out();
    // Named by its own address, not the socket pair's, for the wrong-password ban.
    EXPECT_TRUE(waitUntil(
            [&] {
                return bridge->log().find("WebRTC peer 1 from 127.0.0.1 ") != std::string::npos;
            },
            10s))
            << bridge->log();
}

// With TLS on, a plain request is sent to the same place over HTTPS, a plain WebSocket and a
// Host that could point elsewhere are refused, and a plain VNC viewer on the same port is
// served as ever.
TEST_F(TlsTest, PlainRequestsAreSentToHttpsAndVncViewersStillServed) {
    auto bridge = tlsBridge();
    ASSERT_NE(bridge, nullptr);
    const std::string port = std::to_string(bridge->port());
    const std::string host = "127.0.0.1:" + port;

    const std::string moved = plainAnswer(
            bridge->port(), "GET /novnc/core/rfb.js?x=1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(moved.rfind("HTTP/1.1 301 ", 0), 0u) << moved;
    EXPECT_NE(moved.find("\r\nLocation: https://" + host + "/novnc/core/rfb.js?x=1\r\n"),
              std::string::npos)
            << moved;
    EXPECT_EQ(moved.find("Content-Type: text/javascript"), std::string::npos) << moved;

    struct Refused {
        const char* what;
        std::string request;
    };
    const Refused refused[] = {
            {"a plain WebSocket", "GET /websockify HTTP/1.1\r\nHost: " + host +
                                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                          "Sec-WebSocket-Version: 13\r\n\r\n"},
            {"a Host with a path", "GET / HTTP/1.1\r\nHost: evil.example/x\r\n\r\n"},
            {"no Host", "GET / HTTP/1.1\r\n\r\n"},
    };
    for (const Refused& r : refused) {
        const std::string answer = plainAnswer(bridge->port(), r.request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 ", 0), 0u) << r.what << ": " << answer;
        EXPECT_EQ(answer.find("Location:"), std::string::npos) << r.what << ": " << answer;
    }

    const Result viewer = runViewer(mDir, bridge->port(), {"--frames", "2"});
    EXPECT_EQ(viewer.exitCode, 0) << viewer.err << bridge->log();
}

// A TLS handshake that stalls is dropped at its deadline (5 s), and one of garbage at once;
// stalled handshakes hold strangers' places, so that the 33rd from one address is turned away
// at once while another address is still served.
TEST_F(TlsTest, StalledAndGarbageHandshakesAreDroppedInBoundedTime) {
    auto bridge = tlsBridge();
    ASSERT_NE(bridge, nullptr);

    struct Garbage {
        const char* what;
        std::string bytes;
    };
    const Garbage garbage[] = {
            {"a record longer than TLS allows",
             std::string("\x16\x03\x03\x7f\xff", 5) + std::string(64, 'x')},
            {"a ClientHello of nonsense",
             std::string("\x16\x03\x01\x00\x20\x01\x00\x00\x1c", 9) + std::string(28, '\xee')},
            {"a handshake of an unknown type",
             std::string("\x16\x03\x01\x00\x08\x63\x00\x00\x04", 9) + "abcd"},
    };
    for (const Garbage& g : garbage) {
        const android::base::unique_fd fd = connectFrom("127.0.0.1", bridge->port());
        ASSERT_TRUE(fd.ok());
        send(fd, g.bytes.data(), g.bytes.size(), MSG_NOSIGNAL);
        const double seconds = secondsUntilClosed(fd, 10s);
        EXPECT_GE(seconds, 0) << g.what;
        EXPECT_LT(seconds, 3) << g.what;
    }

    std::vector<android::base::unique_fd> stalled;
    for (int i = 0; i < 32; ++i) {
        android::base::unique_fd fd = connectFrom("127.0.0.9", bridge->port());
        ASSERT_TRUE(fd.ok());
        send(fd, kPartialHello.data(), kPartialHello.size(), MSG_NOSIGNAL);
        stalled.push_back(std::move(fd));
    }
    // Each is in its handshake before the next is looked at.
    std::this_thread::sleep_for(1s);
    const android::base::unique_fd extra = connectFrom("127.0.0.9", bridge->port());
    ASSERT_TRUE(extra.ok());
    send(extra, kPartialHello.data(), kPartialHello.size(), MSG_NOSIGNAL);
    const double extraSeconds = secondsUntilClosed(extra, 3s);
    EXPECT_GE(extraSeconds, 0) << "the 33rd stalled handshake from one address was let in";
    const PageView view = load("https://127.0.0.1:" + std::to_string(bridge->port()) + "/?mode=vnc",
                               mDir.file("crowded.png"));
    EXPECT_EQ(view.exitCode, 0) << view.json << view.err << bridge->log();

    for (const android::base::unique_fd& fd : stalled) {
        EXPECT_GE(secondsUntilClosed(fd, 15s), 0) << "a stalled handshake was kept";
    }
    EXPECT_EQ(bridge->stop(), 0) << bridge->log();
}

// Behind TLS the first look reads a socket pair, whose poll does not heed a low-water mark: half
// a request's head is held on the TLS side until the head is whole, so that browsers that stop
// halfway cost the bridge no CPU while they wait, and are let go at the request's deadline
// (3 s); a head that comes one record a byte is served.
TEST_F(TlsTest, HalfARequestWaitsWithoutCpuAndASlowOneIsServed) {
    auto bridge = tlsBridge();
    ASSERT_NE(bridge, nullptr);
    const pid_t pid = bridge->child().pid();
    constexpr int kHalves = 4;
    std::vector<std::unique_ptr<TlsClient>> halves;
    std::vector<Clock::time_point> shook;
    for (int i = 0; i < kHalves; ++i) {
        halves.push_back(std::make_unique<TlsClient>(bridge->port()));
        ASSERT_TRUE(halves.back()->ready()) << bridge->log();
        shook.push_back(Clock::now());
    }
    const double before = cpuSeconds(pid);
    for (const auto& half : halves) ASSERT_TRUE(half->send("GET / HTTP/1.1\r\nHost: 127.0."));
    for (int i = 0; i < kHalves; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(secondsUntilClosed(halves[size_t(i)]->fd(), 10s), 0) << bridge->log();
        // The bridge's deadline starts once it has the client's last handshake message.
        const double seconds =
                std::chrono::duration<double>(Clock::now() - shook[size_t(i)]).count();
        EXPECT_GT(seconds, 2.9);
        EXPECT_LT(seconds, 8);
    }
    const double spent = cpuSeconds(pid) - before;
    std::printf("bridge CPU over %d half requests behind TLS: %.2f s\n", kHalves, spent);
    // Each would have kept a core busy for its 3 s.
    EXPECT_LT(spent, 0.5) << bridge->log();

    TlsClient slow(bridge->port());
    ASSERT_TRUE(slow.ready()) << bridge->log();
    const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n\r\n";
    for (const char c : request) {
        ASSERT_TRUE(slow.send(std::string(1, c)));
        std::this_thread::sleep_for(10ms);
    }
    const std::string answer = slow.answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer << bridge->log();
    EXPECT_EQ(bridge->stop(), 0) << bridge->log();
}

// The certificate and key are checked at start: a bad pair is a bad command line (exit 2), and
// nothing of the key reaches the log.
TEST_F(TlsTest, BadCertificateOrKeyIsABadCommandLine) {
    const std::string otherCert = mDir.file("other-cert.pem");
    const std::string otherKey = mDir.file("other-key.pem");
    ASSERT_TRUE(makeCertificate(otherCert, otherKey, "127.0.0.2"));
    const std::string keyLines = readFile(mKey);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
            {"a key of another certificate",
             {"--tls-cert", mCert, "--tls-key", otherKey},
             "cannot use the TLS certificate"},
            {"the key as the certificate",
             {"--tls-cert", mKey, "--tls-key", mKey},
             "cannot use the TLS certificate"},
            {"the two the wrong way round",
             {"--tls-cert", mKey, "--tls-key", mCert},
             "holds a private key and "},
            {"the certificate as the key",
             {"--tls-cert", mCert, "--tls-key", mCert},
             "; --tls-key takes the certificate's private key"},
            {"no key file",
             {"--tls-cert", mCert, "--tls-key", mDir.file("absent.pem")},
             "the TLS key file"},
            {"a device as the key",
             {"--tls-cert", mCert, "--tls-key", "/dev/zero"},
             "the TLS key file"},
            {"a certificate without a key", {"--tls-cert", mCert}, "go together"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {RDS_VNC_PATH, "--socket", mDaemon->socket(), "--port",
                                         "0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child::Options options;
        options.stdoutPath = mDir.file("bad.out");
        options.stderrPath = mDir.file("bad.err");
        Child bridge(argv, options);
        EXPECT_EQ(bridge.wait(30s), 2) << c.what << ": " << bridge.err();
        const std::string err = bridge.err();
        EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(err.find("PRIVATE KEY"), std::string::npos) << c.what << ": " << err;
        // The key's base64 lines, each long enough to be its own.
        std::istringstream lines(keyLines + readFile(otherKey));
        for (std::string line; std::getline(lines, line);) {
            if (line.size() >= 32 && line.find("-----") == std::string::npos) {
                EXPECT_EQ(err.find(line), std::string::npos) << c.what << ": " << err;
            }
        }
    }
}

}  // namespace
}  // namespace rds::e2e
