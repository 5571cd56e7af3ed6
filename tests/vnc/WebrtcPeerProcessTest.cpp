// Each WebRTC peer's media runs in a process of its own (rdsvnc-webrtc-peer): an abort inside
// one (libnice asserts on what a page can send) ends that peer with one log line, and a process
// that stops reading drops its own units; either way a second browser, a VNC viewer and the
// recordings carry on, and the bridge stops cleanly. Headless Chromium watches; the test signals
// the media process it finds among the bridge's children.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "VideoFile.h"
#include "VncProcesses.h"

namespace rds::e2e {
namespace {

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (dirent* entry = readdir(proc)) {
        const pid_t candidate = pid_t(std::atoi(entry->d_name));
        if (candidate <= 0) continue;
        const std::string stat = readFile("/proc/" + std::to_string(candidate) + "/stat");
        // "PID (COMM) STATE PPID ...", where COMM may hold anything.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid) children.push_back(candidate);
    }
    closedir(proc);
    return children;
}

std::string programOf(pid_t pid) {
    char target[4096] = {};
    const ssize_t n =
            readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : "";
}

// The bridge's only media process, once there is one.
pid_t mediaProcess(pid_t bridge) {
    pid_t found = -1;
    waitUntil(
            [&] {
                const std::vector<pid_t> children = childrenOf(bridge);
                if (children.size() != 1) return false;
                found = children[0];
                return true;
            },
            20s);
    return found;
}

// A browser on the page's WebRTC view, sampling for sample seconds once it shows the stream.
Child startBrowser(const std::string& prefix, int port, int sample) {
    Child::Options options;
    options.stdoutPath = prefix + ".out";
    options.stderrPath = prefix + ".err";
    return Child({RDS_NODE_PATH, RDS_WEBRTC_SCRIPT,
                  "http://127.0.0.1:" + std::to_string(port) + "/?mode=webrtc", prefix,
                  prefix + ".profile", "60", "1", std::to_string(sample)},
                 options);
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

double number(const std::string& json, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(json, match, std::regex("\"" + name + "\":([-0-9.e+]+)"))) return -1;
    return std::stod(match[1].str());
}

class WebrtcPeerProcessTest : public ::testing::Test {
  protected:
    // What a second browser, started while the first peer's media is stopped or gone, must see:
    // the stream at its size, frames coming.
    void expectSecondPeerWatches(Child& browser, int width) {
        ASSERT_EQ(browser.wait(120s), 0) << browser.out() << browser.err();
        const std::string json = browser.out();
        EXPECT_NE(json.find("\"path\":\"webrtc\""), std::string::npos) << json;
        EXPECT_EQ(number(json, "width"), width) << json;
        EXPECT_GT(number(json, "fps"), 5) << json;
    }

    RuntimeDir mDir;
    std::string mRecordings = mDir.file("recordings");
};

// The first peer's media aborts while a second peer watches: the first ends with one line that
// says how, the second watches on, a VNC viewer joins and gets frames, every stay is recorded
// from the shared stream, and the bridge stops cleanly.
TEST_F(WebrtcPeerProcessTest, AbortInOnePeersMediaEndsThatPeerAlone) {
    ASSERT_EQ(mkdir(mRecordings.c_str(), 0750), 0);
    Daemon daemon(mDir, {"--panel", "320x240"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), {"--webrtc", "--record-dir", mRecordings});
    ASSERT_TRUE(bridge.waitReady());
    const pid_t bridgePid = bridge.child().pid();

    const std::string first = mDir.file("first");
    Child firstBrowser = startBrowser(first, bridge.port(), 20);
    ASSERT_TRUE(waitUntil([&] { return exists(first + "-0-a.png"); }, 60s))
            << firstBrowser.err() << bridge.log();
    const pid_t media = mediaProcess(bridgePid);
    ASSERT_GT(media, 0) << "no media process of its own for the peer";
    EXPECT_NE(programOf(media).find("rdsvnc-webrtc-peer"), std::string::npos) << programOf(media);

    const std::string second = mDir.file("second");
    Child secondBrowser = startBrowser(second, bridge.port(), 4);
    ASSERT_TRUE(waitUntil([&] { return exists(second + "-0-a.png"); }, 60s))
            << secondBrowser.err() << bridge.log();
    ASSERT_EQ(kill(media, SIGABRT), 0);
    const std::regex ended(
            "WebRTC peer [0-9]+ from 127\\.0\\.0\\.1 ended: its media process was killed by "
            "SIGABRT");
    ASSERT_TRUE(waitUntil([&] { return std::regex_search(bridge.log(), ended); }, 20s))
            << bridge.log();

    const Result viewer = runViewer(mDir, bridge.port(), {"--seconds", "1"});
    EXPECT_EQ(viewer.exitCode, 0) << viewer.err << bridge.log();
    ASSERT_NO_FATAL_FAILURE(expectSecondPeerWatches(secondBrowser, 320));
    firstBrowser.wait(90s);
    EXPECT_TRUE(bridge.child().running()) << bridge.log();
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
    std::smatch match;
    const std::string log = bridge.log();
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), ended),
                            std::sregex_iterator()),
              1)
            << log;

    // Every stay decodes to frames: the one whose media aborted too, up to its end, and the
    // first page's next, when it tries again.
    const std::string index = readFile(mRecordings + "/index.jsonl");
    std::istringstream lines(index);
    std::string line;
    int recorded = 0;
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, match, std::regex("\"file\":\"([^\"]*)\""))) continue;
        SCOPED_TRACE(line);
        ++recorded;
        const test::VideoFacts facts = test::probeVideo(mRecordings + "/" + match[1].str());
        EXPECT_TRUE(facts.decoded) << facts.errors;
        EXPECT_GT(facts.frames, 5);
    }
    EXPECT_GE(recorded, 3) << index;
}

// The first peer's media process stops reading (stopped by the test, as a link that takes
// nothing would leave it): the bridge drops that peer's units, says so once, and the encoder
// feeds everyone else; the bridge then stops cleanly, ending the stopped process.
TEST_F(WebrtcPeerProcessTest, PeerThatStopsReadingCostsTheOthersNothing) {
    // Every pixel of a whole screen changes on every frame: the stopped peer's queue fills
    // within a second or two, long before its page gives up on the stream and tries again.
    Daemon daemon(mDir, {"--scene", "gradient"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), {"--webrtc", "--bitrate", "50000"});
    ASSERT_TRUE(bridge.waitReady());

    // Its page stays long enough for the queue to fill at a sanitized encoder's pace too.
    const std::string first = mDir.file("first");
    Child firstBrowser = startBrowser(first, bridge.port(), 45);
    ASSERT_TRUE(waitUntil([&] { return exists(first + "-0-a.png"); }, 60s))
            << firstBrowser.err() << bridge.log();
    const pid_t media = mediaProcess(bridge.child().pid());
    ASSERT_GT(media, 0) << "no media process of its own for the peer";
    ASSERT_EQ(kill(media, SIGSTOP), 0);
    ASSERT_TRUE(waitUntil(
            [&] {
                return bridge.log().find("dropping units until a key frame") != std::string::npos;
            },
            60s))
            << bridge.log();

    const std::string second = mDir.file("second");
    Child secondBrowser = startBrowser(second, bridge.port(), 2);
    const Result viewer = runViewer(mDir, bridge.port(), {"--seconds", "1"});
    EXPECT_EQ(viewer.exitCode, 0) << viewer.err << bridge.log();
    ASSERT_NO_FATAL_FAILURE(expectSecondPeerWatches(secondBrowser, 1080));
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
    firstBrowser.wait(90s);
}

}  // namespace
}  // namespace rds::e2e
