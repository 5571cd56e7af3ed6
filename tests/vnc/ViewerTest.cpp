// Real VNC viewers against the real bridge and daemon: what they are told about the pixels,
// what they see at the test card's probe points, and why they are turned away.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "VncProcesses.h"

namespace rds::e2e {
namespace {

struct FormatCase {
    const char* name;
    std::vector<std::string> daemonArgs;
    int width;
    int height;
    // What the server declares, as the viewer prints it: the session's layout exactly.
    const char* serverFormat;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class ViewerTest : public ::testing::TestWithParam<FormatCase> {
  protected:
    RuntimeDir mDir;
};

// A red/blue swap, a wrong depth or 565 maxima, a wrong stride or an unrotated picture all move
// a probe's colour. The native viewer decodes with what the server declares; the other asks for
// 32-bit RGB, which the server translates into.
TEST_P(ViewerTest, ViewerSeesTheTestCardExactly) {
    const FormatCase& c = GetParam();
    Daemon daemon(mDir, c.daemonArgs);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket());
    ASSERT_TRUE(bridge.waitReady());
    expectViewersSeeTestCard(mDir, bridge, c.width, c.height, c.serverFormat);
}

// vncsnapshot, another implementation of the protocol, writes JPEG only: solid areas come
// back within a few levels at quality 100.
TEST_P(ViewerTest, VncsnapshotSeesTheTestCard) {
    const FormatCase& c = GetParam();
    Daemon daemon(mDir, c.daemonArgs);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket());
    ASSERT_TRUE(bridge.waitReady());

    const std::string jpeg = mDir.file("snapshot.jpg");
    Child::Options options;
    options.stdoutPath = mDir.file("vncsnapshot.out");
    options.stderrPath = mDir.file("vncsnapshot.err");
    Child snapshot({"/usr/bin/vncsnapshot", "-quality", "100",
                    "127.0.0.1::" + std::to_string(bridge.port()), jpeg},
                   options);
    ASSERT_EQ(snapshot.wait(60s), 0) << snapshot.err() << bridge.log();
    Image picture;
    std::string error;
    ASSERT_TRUE(readJpeg(jpeg, &picture, &error)) << error;
    ASSERT_EQ(picture.width(), c.width);
    ASSERT_EQ(picture.height(), c.height);
    expectTestCard(picture, 6, "vncsnapshot");
}

INSTANTIATE_TEST_SUITE_P(
        Formats, ViewerTest,
        ::testing::Values(FormatCase{"Rgba8888",
                                     {},
                                     1080,
                                     1920,
                                     "bpp 32 depth 24 red 255<<0 green 255<<8 blue 255<<16"},
                          FormatCase{"Rgb565",
                                     {"--format", "rgb565"},
                                     1080,
                                     1920,
                                     "bpp 16 depth 16 red 31<<11 green 63<<5 blue 31<<0"},
                          FormatCase{"TurnedPanelShowsUpright",
                                     {"--orientation", "90"},
                                     1920,
                                     1080,
                                     "bpp 32 depth 24 red 255<<0 green 255<<8 blue 255<<16"}),
        [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

class AccessTest : public ::testing::Test {
  protected:
    RuntimeDir mDir;
};

// The viewer learns why, in the RFB handshake's own failure message.
TEST_F(AccessTest, RefusedStartTellsTheViewerWhy) {
    struct Refusal {
        const char* name;
        std::vector<std::string> daemonArgs;
        bool holdSession;  // another client runs a session first
        const char* reason;
    };
    const Refusal kCases[] = {
            {"no permission", {"--grant", "20001"}, false, "holds no remote-control permission"},
            {"session running", {}, true, "another session is already running"},
    };
    for (const Refusal& c : kCases) {
        SCOPED_TRACE(c.name);
        Daemon daemon(mDir, c.daemonArgs, std::string("rds-") + (c.holdSession ? "b" : "a"));
        ASSERT_TRUE(daemon.waitReady()) << daemon.log();
        Client client(mDir);
        Child watch;
        if (c.holdSession) {
            watch = client.spawn({"--socket", daemon.socket(), "watch"});
            ASSERT_TRUE(waitUntil([&] { return watch.out().find("watching") != std::string::npos; },
                                  30s))
                    << watch.err();
        }
        VncBridge bridge(mDir, daemon.socket());
        ASSERT_TRUE(bridge.waitReady());
        const Result r = runViewer(mDir, bridge.port(), {});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(bridge.log().find(c.reason), std::string::npos) << bridge.log();
        if (c.holdSession) {
            watch.signal(SIGINT);
            EXPECT_EQ(watch.wait(30s), 0) << watch.err();
        }
    }
}

TEST_F(AccessTest, PasswordFileAdmitsOnlyThePassword) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    const std::string good = mDir.file("password");
    const std::string bad = mDir.file("wrong");
    std::ofstream(good) << "s3cret\n";
    std::ofstream(bad) << "guess\n";
    VncBridge bridge(mDir, daemon.socket(), {"--password-file", good});
    ASSERT_TRUE(bridge.waitReady());
    EXPECT_EQ(runViewer(mDir, bridge.port(), {"--password-file", bad}).exitCode, 1);
    const Result r = runViewer(mDir, bridge.port(), {"--password-file", good});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(AccessTest, ServesOnIpv6Loopback) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), {"--listen", "::1"});
    ASSERT_TRUE(bridge.waitReady());
    EXPECT_NE(bridge.child().out().find("connect to [::1]::" + std::to_string(bridge.port())),
              std::string::npos)
            << bridge.child().out();
    const Result r = runViewer(mDir, bridge.port(), {"--host", "::1", "--frames", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(runViewer(mDir, bridge.port(), {"--host", "127.0.0.1"}).exitCode, 1)
            << "nothing listens on IPv4";
}

TEST_F(AccessTest, ListeningBeyondLoopbackNeedsAPassword) {
    Child::Options options;
    options.stdoutPath = mDir.file("wide.out");
    options.stderrPath = mDir.file("wide.err");
    Child bridge({RDS_VNC_PATH, "--listen", "0.0.0.0", "--port", "0"}, options);
    EXPECT_EQ(bridge.wait(30s), 2);
    EXPECT_NE(bridge.err().find("give --password-file"), std::string::npos) << bridge.err();
}

// A password file is a small regular file: anything else is refused before the bridge listens,
// at once and saying what the file is, rather than read for ever (/dev/zero) or waited on (a
// FIFO with no writer).
TEST_F(AccessTest, PasswordFileMustBeASmallRegularFile) {
    ASSERT_EQ(mkfifo(mDir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(mDir.file("folder").c_str(), 0700), 0);
    std::ofstream(mDir.file("big")) << std::string(5000, 'p') << "\n";
    // The DES key is taken as a C string: this password would be the empty one.
    std::ofstream(mDir.file("nul")) << std::string("\0secret\n", 8);
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
            {mDir.file("fifo"), "it is a FIFO"},
            {"/dev/zero", "it is a character device"},
            {mDir.file("folder"), "it is a folder"},
            {mDir.file("big"), "it holds more than 4096 bytes"},
            {mDir.file("absent"), "No such file"},
            {mDir.file("nul"), "its first line holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Child::Options options;
        options.stdoutPath = mDir.file("bridge.out");
        options.stderrPath = mDir.file("bridge.err");
        Child bridge({RDS_VNC_PATH, "--port", "0", "--password-file", c.path}, options);
        EXPECT_EQ(bridge.wait(30s), 2);
        EXPECT_NE(bridge.err().find("the password file " + c.path + ": " + c.says),
                  std::string::npos)
                << bridge.err();
        EXPECT_EQ(bridge.out(), "") << "it never got ready";
    }
}

}  // namespace
}  // namespace rds::e2e
