// The page tells how its link is doing and copes with a bad one, in headless Chromium
// (page_states.mjs, which prints each change of what the page shows): frozen when the WebRTC
// frames stop, noVNC when WebRTC delivers nothing, and a module whose load fails loaded again.
// The bridge and the browser are on either side of a shaped link where the link matters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Namespaces.h"
#include "ShapedLink.h"
#include "VncProcesses.h"

namespace rds::e2e {
namespace {

// The first line of what page_states.mjs printed that holds every one of parts; "" when none.
std::string lineWith(const std::string& out, const std::vector<std::string>& parts) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return line;
    }
    return "";
}

// The "at" of a line of page_states.mjs: ms since the page's navigation.
long at(const std::string& line) {
    return std::atol(line.c_str() + line.find("\"at\":") + 5);
}

class PageLinkTest : public ::testing::Test {
  protected:
    // The bridge on the bridge's side of link, with a password as it is not on loopback.
    Child bridgeAcross(const ShapedLink& link, const Daemon& daemon) {
        std::ofstream(mDir.file("password")) << "s3cret\n";
        std::vector<std::string> argv = link.onBridgeSide();
        argv.insert(argv.end(), {RDS_VNC_PATH, "--socket", daemon.socket(), "--listen",
                                 ShapedLink::kBridgeAddress, "--port", "5900", "--grace", "0",
                                 "--password-file", mDir.file("password"), "--webrtc"});
        return Child(argv, outputs(mDir, "bridge"));
    }
    Child pageAcross(const ShapedLink& link, const std::string& query, int seconds) {
        std::vector<std::string> argv = link.onViewerSide();
        argv.insert(argv.end(),
                    {RDS_NODE_PATH, RDS_PAGE_STATES_SCRIPT,
                     std::string("http://") + ShapedLink::kBridgeAddress + ":5900/" + query,
                     mDir.file("profile"), std::to_string(seconds), "s3cret"});
        return Child(argv, outputs(mDir, "page"));
    }

    RuntimeDir mDir;
};

TEST_F(PageLinkTest, SaysFrozenWhenTheFramesStopAndLiveWhenTheyComeBack) {
    if (getuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ShapedLink link(mDir);
    ASSERT_TRUE(link.build());
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    Child bridge = bridgeAcross(link, daemon);
    ASSERT_TRUE(
            waitUntil([&] { return bridge.out().find("rdsvnc ready") != std::string::npos; }, 30s))
            << bridge.err();
    Child page = pageAcross(link, "?mode=webrtc", 40);
    ASSERT_TRUE(waitUntil(
            [&] {
                return !lineWith(page.out(), {"\"connected\"", "\"webrtc\""}).empty();
            },
            30s))
            << page.out() << bridge.err();
    ASSERT_TRUE(link.cut(true));
    EXPECT_TRUE(waitUntil(
            [&] {
                return !lineWith(page.out(), {"\"frozen\"", "Frozen for"}).empty();
            },
            5s))
            << page.out();
    ASSERT_TRUE(link.cut(false));
    // Back within the view's patience: the same view goes on.
    EXPECT_TRUE(waitUntil(
            [&] {
                const std::string out = page.out();
                return out.rfind("Live") > out.rfind("Frozen");
            },
            10s))
            << page.out();
    page.signal(SIGTERM);
    page.wait(10s);
}

TEST_F(PageLinkTest, FallsBackToVncWhenWebrtcDeliversNothing) {
    if (getuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ShapedLink link(mDir);
    ASSERT_TRUE(link.build());
    // Only the bridge's port crosses: the page and the signaling come, the media (over UDP,
    // or ICE over TCP to another port) does not.
    ASSERT_TRUE(runSteps({"ip netns exec " + link.viewerNamespace() +
                          " nft 'add table inet rds; add chain inet rds out { type filter hook "
                          "output priority 0; policy accept; }; add rule inet rds out meta "
                          "l4proto udp drop; add rule inet rds out tcp dport != 5900 drop'"}));
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    Child bridge = bridgeAcross(link, daemon);
    ASSERT_TRUE(
            waitUntil([&] { return bridge.out().find("rdsvnc ready") != std::string::npos; }, 30s))
            << bridge.err();
    Child page = pageAcross(link, "", 25);
    ASSERT_TRUE(waitUntil(
            [&] {
                return !lineWith(page.out(), {"\"connected\"", "\"vnc\""}).empty();
            },
            25s))
            << page.out() << page.err();
    // A few seconds without a frame, not the ten that a forced WebRTC view waits.
    EXPECT_LT(at(lineWith(page.out(), {"\"connected\"", "\"vnc\""})), 8000) << page.out();
    page.signal(SIGTERM);
    page.wait(10s);
}

TEST_F(PageLinkTest, LoadsNoVncAgainWhenItsFirstLoadFails) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket());
    ASSERT_TRUE(bridge.waitReady()) << bridge.log();
    Child page({RDS_NODE_PATH, RDS_PAGE_STATES_SCRIPT,
                "http://127.0.0.1:" + std::to_string(bridge.port()) + "/?mode=vnc",
                mDir.file("profile"), "20", "", "*rfb.js*"},
               outputs(mDir, "page"));
    EXPECT_TRUE(waitUntil(
            [&] {
                return !lineWith(page.out(), {"\"connected\"", "\"vnc\""}).empty();
            },
            20s))
            << page.out() << page.err();
    page.signal(SIGTERM);
    page.wait(10s);
}

}  // namespace
}  // namespace rds::e2e
