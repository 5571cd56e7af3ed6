// The page in a real browser: headless Chromium loads it from the bridge's port, noVNC shows
// the session, and a refusal shows as the page's message.
#include <gtest/gtest.h>

#include <fstream>

#include "VncProcesses.h"

namespace rds::e2e {
namespace {

class BrowserTest : public ::testing::Test {
  protected:
    // noVNC's path; WebRTC's page has tests of its own.
    PageView load(int port, const std::string& wait, const std::string& png,
                  const std::string& password = "") {
        return loadPage(mDir, "http://127.0.0.1:" + std::to_string(port) + "/?mode=vnc", png, wait,
                        password);
    }

    RuntimeDir mDir;
};

// Tight's JPEG and the browser's scaling soften edges, not the middle of a bar or a corner.
TEST_F(BrowserTest, PageShowsTheTestCard) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket());
    ASSERT_TRUE(bridge.waitReady());

    const std::string png = mDir.file("page.png");
    const PageView view = load(bridge.port(), "frame", png);
    ASSERT_EQ(view.exitCode, 0) << view.json << view.err << bridge.log();
    EXPECT_EQ(view.field("geometry"), "1080 x 1920, RGBA_8888") << view.json;
    EXPECT_EQ(view.field("status"), "Connected") << view.json;
    // A bridge without --webrtc: the page says that it shows VNC.
    EXPECT_EQ(view.field("path"), "VNC (noVNC)") << view.json;

    Image canvas;
    ASSERT_NO_FATAL_FAILURE(pageCanvas(view, png, &canvas));
    // The screen keeps its shape when scaled to the window.
    EXPECT_NEAR(double(canvas.width()) / canvas.height(), 1080.0 / 1920.0, 0.01) << view.json;
    expectTestCard(canvas, 24, "the page");
}

// The page asks for the password that the bridge's VNC authentication wants, and shows the
// screen once it is given; a wrong one is refused with the page's message.
TEST_F(BrowserTest, PageAsksForThePassword) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    const std::string file = mDir.file("password");
    std::ofstream(file) << "s3cret\n";
    VncBridge bridge(mDir, daemon.socket(), {"--password-file", file});
    ASSERT_TRUE(bridge.waitReady());

    const PageView asked = load(bridge.port(), "password", mDir.file("asked.png"));
    ASSERT_EQ(asked.exitCode, 0) << asked.json << asked.err;
    EXPECT_EQ(asked.field("status"), "Password needed");
    const PageView wrong = load(bridge.port(), "refused", mDir.file("wrong.png"), "guess");
    ASSERT_EQ(wrong.exitCode, 0) << wrong.json << wrong.err;
    EXPECT_NE(wrong.field("message").find("refused the password"), std::string::npos) << wrong.json;
    const PageView shown = load(bridge.port(), "frame", mDir.file("shown.png"), "s3cret");
    EXPECT_EQ(shown.exitCode, 0) << shown.json << shown.err << bridge.log();
}

TEST_F(BrowserTest, PageSaysWhyTheServiceRefused) {
    Daemon daemon(mDir, {"--grant", "20001"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket());
    ASSERT_TRUE(bridge.waitReady());

    const PageView view = load(bridge.port(), "refused", mDir.file("refused.png"));
    ASSERT_EQ(view.exitCode, 0) << view.json << view.err << bridge.log();
    EXPECT_NE(view.field("message").find("holds no remote-control permission"), std::string::npos)
            << view.json;
}

}  // namespace
}  // namespace rds::e2e
