// What rdsctl tells and writes a person: where a picture may go, what the service chose, why a
// command did nothing, and what a session's frames will be.
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "JpegFile.h"
#include "Processes.h"
#include "composer/TestCard.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

// Runs the command-line client as a separate process against a real daemon and checks what a user
// gets: the exit code, the text on each output stream and the files left on disk. The fixture
// starts a fresh daemon for each of its tests and puts that daemon's socket in front of the
// arguments it is given. Most tests then capture a picture and read it back, or provoke a refusal
// and check both its code and its wording. The one test outside the fixture starts its own
// daemons, because it needs a different panel orientation for each.
class ClientOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mDaemon = std::make_unique<Daemon>(mDir);
        // A fatal failure here makes gtest skip the test body, so no test runs against a daemon
        // that never became ready.
        ASSERT_TRUE(mDaemon->waitReady()) << mDaemon->log();
    }
    Result client(std::vector<std::string> args) {
        // The socket option has to come before the subcommand, hence the insertion at the front;
        // args is a copy, so the caller's list stays as it was.
        args.insert(args.begin(), {"--socket", mDaemon->socket()});
        return mClient.run(args);
    }

    // Declared first so that it is destroyed last, after the client and the daemon that were
    // constructed with it.
    RuntimeDir mDir;
    Client mClient{mDir};
    std::unique_ptr<Daemon> mDaemon;
};

// As root, "-o /dev/full" once replaced the device node with a PNG file.
TEST_F(ClientOutputTest, CaptureNeverReplacesWhatIsNotARegularFile) {
    struct Target {
        const char* name;
        std::function<bool(const std::string&)> make;
        // The file-type bits that lstat must still report after the refused capture.
        mode_t type;
    };
    // Nothing creates this file, so the link made below dangles; if it exists at the end, a
    // capture wrote through the link.
    const std::string elsewhere = mDir.file("elsewhere.png");
    std::vector<Target> targets = {
            {"pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO},
            {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
             S_IFDIR},
            {"link",
             [&](const std::string& p) { return symlink(elsewhere.c_str(), p.c_str()) == 0; },
             S_IFLNK},
    };
    // Making a device node takes privilege, so this kind is tried only as root.
    if (geteuid() == 0) {
        targets.push_back({"device",
                           [](const std::string& p) {
                               return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
                           },
                           S_IFCHR});
    }
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const std::string path = mDir.file(t.name);
        if (!t.make(path)) {
            // A sandbox may deny even root a device node; the other kinds still count.
            ASSERT_EQ(t.type, S_IFCHR) << std::strerror(errno);
            continue;
        }
        const Result r = client({"capture", "-o", path});
        EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
        EXPECT_NE(r.err.find("is not a regular file, so it is not replaced"), std::string::npos)
                << r.err;
        struct stat st;
        // lstat looks at the link itself; stat would follow it to the absent target and fail.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, t.type);
    }
    EXPECT_NE(access(elsewhere.c_str(), F_OK), 0) << "the link's target was written";
    // A regular file is replaced whole, as before.
    const std::string regular = mDir.file("old.png");
    { std::ofstream(regular) << "old"; }
    // The old content is no PNG, so the picture decodes below only if the capture really replaced
    // it.
    EXPECT_EQ(client({"capture", "-o", regular}).exitCode, 0);
    Image picture;
    std::string error;
    EXPECT_TRUE(readPng(regular, &picture, &error)) << error;
}

// The picture is written beside its path under a name nobody could have planted a link at.
TEST_F(ClientOutputTest, CaptureFollowsNoLinkLeftBesideThePicture) {
    const std::string victim = mDir.file("victim");
    { std::ofstream(victim) << "precious"; }
    const std::string png = mDir.file("shot.png");
    // The planted link has an easily guessed temporary name. A client that opened that name for
    // writing would follow the link and overwrite the victim's text.
    ASSERT_EQ(symlink(victim.c_str(), (png + ".partial").c_str()), 0);
    const Result r = client({"capture", "-o", png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(victim), "precious");
    Image picture;
    std::string error;
    EXPECT_TRUE(readPng(png, &picture, &error)) << error;
}

TEST_F(ClientOutputTest, DashWritesThePictureToStandardOutput) {
    const Result r = client({"capture", "-o", "-", "--size", "540x960"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compares the eight bytes of the PNG signature at offset 0, so a message printed ahead of the
    // picture fails here.
    EXPECT_EQ(r.out.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "standard output holds the PNG";
    // The summary has to go to standard error, since any text on standard output would corrupt the
    // picture.
    EXPECT_NE(r.err.find("saved to standard output: 540x960"), std::string::npos) << r.err;
    const std::string png = mDir.file("stdout.png");
    { std::ofstream(png, std::ios::binary) << r.out; }
    Image picture;
    std::string error;
    ASSERT_TRUE(readPng(png, &picture, &error)) << error;
    EXPECT_EQ(picture.width(), 540);
    for (const TestCard::Probe& p : TestCard::probes()) {
        // Probe positions are fractions of the frame, scaled here to 540x960; a probe at 0.5, 0.5
        // would be read at pixel 270,480.
        EXPECT_EQ(picture.at(int(p.x * 540), int(p.y * 960)), p.colour) << p.name;
    }
    EXPECT_EQ(access("-", F_OK), -1) << "no file named '-' was made";
}

TEST_F(ClientOutputTest, SaysWhatTheServiceChoseWhenItDiffers) {
    struct Case {
        std::vector<std::string> args;
        const char* says;  // nullptr: nothing to say
    };
    // The panel is 1080 wide, so 1081 is one column too many and the full size is used instead.
    // The last case is granted as asked and must print no notice.
    const Case cases[] = {
            {{"--size", "1081x1920"}, "the service chose 1080x1920 frames, not the 1081x1920"},
            {{"--format", "bgra8888"}, "the service chose RGBA_8888 frames, not the BGRA_8888"},
            {{"--size", "540x960", "--format", "rgb565"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"capture", "-o", mDir.file("x.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = client(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.says != nullptr) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        } else {
            // Looks for the bare word, so a notice about either the size or the format fails the
            // case.
            EXPECT_EQ(r.err.find("chose"), std::string::npos) << r.err;
        }
    }
}

// A region is printed as --region takes it, X,Y,W,H, so that what the tool says can be given
// back to it.
TEST_F(ClientOutputTest, RegionIsPrintedAsRegionTakesIt) {
    const Result saved =
            client({"capture", "-o", mDir.file("corner.png"), "--region", "8,16,200,100"});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_NE(saved.out.find("region 8,16,200,100"), std::string::npos) << saved.out;

    // X 2000 is past the 1080 columns of the frame, so nothing is left to clip to and the command
    // fails with code 2.
    const Result outside =
            client({"capture", "-o", mDir.file("outside.png"), "--region", "2000,0,200,100"});
    EXPECT_EQ(outside.exitCode, 2) << outside.err;
    EXPECT_NE(outside.err.find("region 2000,0,200,100 lies outside"), std::string::npos)
            << outside.err;
}

TEST_F(ClientOutputTest, StopWithoutASessionSaysSo) {
    const Result r = client({"stop"});
    EXPECT_EQ(r.exitCode, 4) << "the gate refused, as before";
    EXPECT_NE(r.err.find("no session is running"), std::string::npos) << r.err;
    // The exit code is that of a refusal, but the text must name the missing session as the reason
    // instead of a permission problem.
    EXPECT_EQ(r.err.find("permission denied"), std::string::npos) << r.err;
}

// A still screen sends no frames; the capture request that watch then makes tells a stopped
// session from a still one.
TEST_F(ClientOutputTest, WatchNoticesItsSessionEnded) {
    Child watch = mClient.spawn({"--socket", mDaemon->socket(), "watch"});
    // Waiting for a rate line shows that the session is running. A stop sent earlier could find no
    // session and be refused with code 4.
    ASSERT_TRUE(waitUntil([&] { return watch.out().find(" fps ") != std::string::npos; }, 30s))
            << watch.err();
    EXPECT_EQ(client({"stop"}).exitCode, 0);
    EXPECT_EQ(watch.wait(30s), 8) << watch.out() << watch.err();
    EXPECT_NE(watch.err().find("the session ended"), std::string::npos) << watch.err();
}

TEST(ClientInfoTest, ShowsTheFramesASessionGetsAndHowThePanelIsTurned) {
    struct Case {
        const char* orientation;
        const char* frames;
    };
    // Turning the panel swaps the frame's sides, while the display line, checked for both cases,
    // keeps the mounted 1080 x 1920.
    for (const Case& c : {Case{"0", "frames    1080 x 1920 RGBA_8888; the panel is upright"},
                          Case{"90", "frames    1920 x 1080 RGBA_8888; the panel is turned"}}) {
        SCOPED_TRACE(c.orientation);
        RuntimeDir dir;
        Daemon daemon(dir, {"--orientation", c.orientation});
        ASSERT_TRUE(daemon.waitReady()) << daemon.log();
        const Result r = Client(dir).run({"--socket", daemon.socket(), "info"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("display   1080 x 1920 as mounted (portrait)"), std::string::npos)
                << r.out;
        EXPECT_NE(r.out.find(c.frames), std::string::npos) << r.out;
    }
}

// The name's extension chooses the picture's format; one that names no format written is
// refused before a session starts.
TEST_F(ClientOutputTest, CaptureWritesTheFormatItsNameAsksFor) {
    struct Case {
        const char* name;
        const char* magic;  // the file's first bytes; nullptr: refused
        int tolerance;      // per channel, against the test card (JPEG: its loss at quality 90)
    };
    // The upper-case name shows that case is ignored, and shot.png.bak that only the last
    // extension counts. A name without an extension gives PNG.
    const Case cases[] = {
            {"shot.png", "\x89PNG\r\n\x1a\n", 0},
            {"shot.jpg", "\xff\xd8\xff", 4},
            {"SHOT.JPEG", "\xff\xd8\xff", 4},
            {"shot", "\x89PNG\r\n\x1a\n", 0},
            {"v1.d/shot", "\x89PNG\r\n\x1a\n", 0},  // a dot in a folder's name is no extension
            {"shot.gif", nullptr, 0},
            {"shot.png.bak", nullptr, 0},
    };
    // The folder has to exist before the capture whose path runs through it.
    ASSERT_EQ(mkdir(mDir.file("v1.d").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = mDir.file(c.name);
        const Result r = client({"capture", "-o", path, "--size", "540x960"});
        if (c.magic == nullptr) {
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(r.err.find("is none of .png, .jpg and .jpeg"), std::string::npos) << r.err;
            // A refused name must leave no file behind, not even an empty one.
            EXPECT_NE(access(path.c_str(), F_OK), 0);
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string bytes = readFile(path);
        // The length comes from the magic itself: eight bytes for PNG, three for JPEG.
        ASSERT_EQ(bytes.compare(0, std::strlen(c.magic), c.magic), 0);
        Image picture;
        std::string error;
        // Both sides are plain char, so the comparison holds whether char is signed or not.
        ASSERT_TRUE(c.magic[0] == '\xff' ? readJpeg(path, &picture, &error)
                                         : readPng(path, &picture, &error))
                << error;
        ASSERT_EQ(picture.width(), 540);
        for (const TestCard::Probe& p : TestCard::probes()) {
            const Rgba got = picture.at(int(p.x * 540), int(p.y * 960));
            for (const auto& [have, want] :
                 {std::pair{got.r, p.colour.r}, {got.g, p.colour.g}, {got.b, p.colour.b}}) {
                // With tolerance 4 a channel that should be 255 may read 251 but not 250; with 0,
                // for PNG, it must match exactly. Alpha is not compared.
                EXPECT_LE(std::abs(int(have) - int(want)), c.tolerance) << p.name;
            }
        }
    }
}

// Standard output on a terminal takes no picture: the capture is refused before it starts.
TEST_F(ClientOutputTest, DashOnATerminalIsRefused) {
    // The test holds the master side of a pseudo-terminal; O_NOCTTY keeps it from becoming the
    // test's controlling terminal.
    android::base::unique_fd terminal(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(terminal.get(), 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(terminal), 0);
    // The slave side can be opened only once it is unlocked, so this comes before the child is
    // given its name.
    ASSERT_EQ(unlockpt(terminal), 0);
    Child::Options options;
    options.stdoutPath = ptsname(terminal);
    // Standard error goes to a file, so the refusal can be read apart from the terminal.
    options.stderrPath = mDir.file("terminal.err");
    Child capture({RDS_CLIENT_PATH, "--socket", mDaemon->socket(), "capture", "-o", "-"}, options);
    EXPECT_EQ(capture.wait(30s), 7);
    // Closed only after the child has exited, since closing the master hangs up the terminal that
    // the child has as standard output.
    terminal.reset();
    EXPECT_NE(capture.err().find("capture: standard output is a terminal, and the picture is "
                                 "not written onto it"),
              std::string::npos)
            << capture.err();
    // The exit code alone would not show when the refusal came; the daemon's log shows that no
    // session start reached it.
    EXPECT_EQ(mDaemon->log().find("startRemoteScreen - start"), std::string::npos)
            << "no session was started";
}

}  // namespace
}  // namespace rds::e2e
