// The WebRTC path with real parts: headless Chromium watches the session's H.264 stream through
// the bridge, alone and eight at once; signaling that breaks the rules, from a raw WebSocket,
// ends that peer alone; a bridge that stops or dies mid-stream leaves no session behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "VncProcesses.h"
#include "composer/TestCard.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

struct Watch {
    int exitCode = -1;
    std::string json;
    std::string err;

    // Field name of peer index's object.
    std::string peerField(int index, const std::string& name) const {
        const std::vector<std::string> peers = split();
        if (index >= int(peers.size())) return "";
        const std::regex pattern("\"" + name + "\":(\"[^\"]*\"|[-0-9.e+]+|true|false)");
        std::smatch match;
        if (!std::regex_search(peers[size_t(index)], match, pattern)) return "";
        std::string value = match[1].str();
        if (!value.empty() && value[0] == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    double peerNumber(int index, const std::string& name) const {
        const std::string v = peerField(index, name);
        return v.empty() ? -1 : std::stod(v);
    }
    std::vector<std::string> split() const {
        std::vector<std::string> out;
        size_t at = json.find("{\"ok\"");
        while (at != std::string::npos) {
            const size_t next = json.find("{\"ok\"", at + 1);
            out.push_back(
                    json.substr(at, next == std::string::npos ? std::string::npos : next - at));
            at = next;
        }
        return out;
    }
};

Watch watch(const RuntimeDir& dir, int port, const std::string& query, int peers,
            const std::string& prefix, const std::string& password = "", int seconds = 60) {
    Child::Options options;
    options.stdoutPath = prefix + ".out";
    options.stderrPath = prefix + ".err";
    std::vector<std::string> argv = {RDS_NODE_PATH,
                                     RDS_WEBRTC_SCRIPT,
                                     "http://127.0.0.1:" + std::to_string(port) + "/" + query,
                                     prefix,
                                     prefix + ".profile",
                                     std::to_string(seconds),
                                     std::to_string(peers),
                                     "2"};
    if (!password.empty()) argv.push_back(password);
    Child browser(argv, options);
    Watch w;
    w.exitCode = browser.wait(std::chrono::seconds(seconds + 60));
    w.json = browser.out();
    w.err = browser.err();
    (void)dir;
    return w;
}

// The orange marker's left edge in the marker track of picture, or -1.
int markerX(const Image& picture) {
    const int y = picture.height() * 13 / 16;
    for (int x = 0; x < picture.width(); ++x) {
        const Rgba p = picture.at(x, y);
        if (p.r > 200 && p.g > 90 && p.g < 190 && p.b < 80) return x;
    }
    return -1;
}

Image readPicture(const std::string& path) {
    Image image;
    std::string error;
    EXPECT_TRUE(readPng(path, &image, &error)) << error;
    return image;
}

// What a browser must see of one peer: the card's colours (H.264 softens edges, not the middle
// of a bar), frames decoded, and the marker moved between the two pictures.
void expectPeerSeesTheCard(const Watch& w, int index, const std::string& prefix) {
    EXPECT_EQ(w.peerField(index, "path"), "webrtc") << w.json;
    EXPECT_EQ(w.peerField(index, "shownPath"), "WebRTC (H.264 video)") << w.json;
    EXPECT_EQ(w.peerNumber(index, "width"), 1080) << w.json;
    EXPECT_EQ(w.peerNumber(index, "height"), 1920) << w.json;
    EXPECT_GT(w.peerNumber(index, "fps"), 5) << w.json;
    const Image a = readPicture(prefix + "-" + std::to_string(index) + "-a.png");
    const Image b = readPicture(prefix + "-" + std::to_string(index) + "-b.png");
    ASSERT_EQ(a.width(), 1080);
    expectTestCard(a, 40, "the WebRTC video");
    expectTestCard(b, 40, "the WebRTC video");
    const int before = markerX(a);
    const int after = markerX(b);
    EXPECT_GE(before, 0);
    EXPECT_GE(after, 0);
    EXPECT_NE(before, after) << "the card's frames advance";
}

class WebrtcTest : public ::testing::Test {
  protected:
    RuntimeDir mDir;
};

// The page's own URL tries WebRTC first, and gets it.
TEST_F(WebrtcTest, BrowserWatchesTheTestCard) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), {"--webrtc"});
    ASSERT_TRUE(bridge.waitReady());
    const std::string prefix = mDir.file("one");
    const Watch w = watch(mDir, bridge.port(), "", 1, prefix);
    ASSERT_EQ(w.exitCode, 0) << w.json << w.err << bridge.log();
    expectPeerSeesTheCard(w, 0, prefix);
    EXPECT_GT(w.peerNumber(0, "firstFrameMs"), 0) << w.json;
}

TEST_F(WebrtcTest, EightBrowsersShareOneEncoder) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), {"--webrtc"});
    ASSERT_TRUE(bridge.waitReady());
    const std::string prefix = mDir.file("eight");
    const Watch w = watch(mDir, bridge.port(), "?mode=webrtc", 8, prefix);
    ASSERT_EQ(w.exitCode, 0) << w.json << w.err << bridge.log();
    for (int i = 0; i < 8; ++i) expectPeerSeesTheCard(w, i, prefix);
    EXPECT_EQ(std::regex_search(bridge.log(), std::regex("encoder|pipeline failed")), false)
            << bridge.log();
}

// The password gate is the VNC path's: the right password shows the stream, a wrong one is
// refused on the page.
TEST_F(WebrtcTest, PasswordGateIsTheVncOne) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    const std::string file = mDir.file("password");
    std::ofstream(file) << "s3cret\n";
    VncBridge bridge(mDir, daemon.socket(), {"--webrtc", "--password-file", file});
    ASSERT_TRUE(bridge.waitReady());

    const Watch wrong =
            watch(mDir, bridge.port(), "?mode=webrtc", 1, mDir.file("wrong"), "guess", 30);
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_EQ(wrong.peerField(0, "state"), "refused") << wrong.json;
    EXPECT_NE(bridge.log().find("turned away: the password was wrong"), std::string::npos)
            << bridge.log();
    const std::string prefix = mDir.file("right");
    const Watch right = watch(mDir, bridge.port(), "?mode=webrtc", 1, prefix, "s3cret");
    ASSERT_EQ(right.exitCode, 0) << right.json << right.err << bridge.log();
    expectPeerSeesTheCard(right, 0, prefix);
}

// A bridge stopped mid-stream stops its session, one killed leaves it to the service to end;
// either way the next client gets a session, and a bridge started again streams at once.
TEST_F(WebrtcTest, BridgeStoppedOrKilledMidStreamLeavesNoSession) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    for (const int signo : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signo == SIGTERM ? "stopped" : "killed");
        auto bridge = std::make_unique<VncBridge>(mDir, daemon.socket(),
                                                  std::vector<std::string>{"--webrtc"});
        ASSERT_TRUE(bridge->waitReady());
        const std::string prefix = mDir.file(std::string("mid-") + std::to_string(signo));
        Child::Options options;
        options.stdoutPath = prefix + ".out";
        options.stderrPath = prefix + ".err";
        Child browser({RDS_NODE_PATH, RDS_WEBRTC_SCRIPT,
                       "http://127.0.0.1:" + std::to_string(bridge->port()) + "/?mode=webrtc",
                       prefix, prefix + ".profile", "60", "1", "6"},
                      options);
        ASSERT_TRUE(
                waitUntil([&] { return access((prefix + "-0-a.png").c_str(), F_OK) == 0; }, 60s))
                << browser.out() << browser.err() << bridge->log();
        bridge->child().signal(signo);
        EXPECT_EQ(bridge->child().wait(30s), signo == SIGTERM ? 0 : 128 + SIGKILL);
        if (signo == SIGTERM) {
            EXPECT_NE(bridge->log().find("stopped the session"), std::string::npos)
                    << bridge->log();
        }
        bridge.reset();
        Client client(mDir);
        Result r;
        EXPECT_TRUE(waitUntil(
                [&] {
                    r = client.run(
                            {"--socket", daemon.socket(), "capture", "-o", mDir.file("after.png")});
                    return r.exitCode == 0;
                },
                30s))
                << r.err << daemon.log();
        browser.wait(60s);
    }
    VncBridge again(mDir, daemon.socket(), {"--webrtc"});
    ASSERT_TRUE(again.waitReady());
    const std::string prefix = mDir.file("again");
    const Watch w = watch(mDir, again.port(), "?mode=webrtc", 1, prefix);
    ASSERT_EQ(w.exitCode, 0) << w.json << w.err << again.log();
    expectPeerSeesTheCard(w, 0, prefix);
}

// Without WebRTC (the default) the page's own URL falls back to noVNC at once.
TEST_F(WebrtcTest, PageFallsBackToNoVnc) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket());
    ASSERT_TRUE(bridge.waitReady());
    Child::Options options;
    options.stdoutPath = mDir.file("fallback.out");
    options.stderrPath = mDir.file("fallback.err");
    Child browser({RDS_NODE_PATH, RDS_BROWSER_SCRIPT,
                   "http://127.0.0.1:" + std::to_string(bridge.port()) + "/",
                   mDir.file("fallback.png"), mDir.file("fallback.profile"), "frame", "60", "1"},
                  options);
    EXPECT_EQ(browser.wait(120s), 0) << browser.out() << browser.err() << bridge.log();
}

}  // namespace
}  // namespace rds::e2e
