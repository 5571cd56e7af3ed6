#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <android-base/unique_fd.h>

#include "daemon/DaemonOptions.h"
#include "daemon/SocketProbe.h"

namespace rds {
namespace {

// The order matters, as grants are compared with their permissions as a list: a uid given without
// permissions gets MDM first, then VESK.
const std::vector<std::string> kBoth = {kMdmPermission, kVeskPermission};

// Permissions go by short name or in full. They keep the order they were written in, so "vesk,mdm"
// is not the order of kBoth, and a repeated one is kept once.
TEST(DaemonOptionsTest, GrantsNameUidsAndPermissions) {
    struct Case {
        const char* text;
        Grant grant;
    };
    // The last case is the highest uid a grant can name, 2^32 - 2; one more is refused below.
    const Case cases[] = {
            {"1000", {1000, kBoth}},
            {"0:all", {0, kBoth}},
            {"10050:mdm", {10050, {kMdmPermission}}},
            {"10050:vesk,mdm", {10050, {kVeskPermission, kMdmPermission}}},
            {"7:mdm,mdm", {7, {kMdmPermission}}},
            {"7:com.moravel.android.vesk.permission.VESK_REMOTE_CONTROL", {7, {kVeskPermission}}},
            {"4294967294", {4294967294u, kBoth}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Grant g;
        std::string error;
        ASSERT_TRUE(parseGrant(c.text, &g, &error)) << error;
        EXPECT_EQ(g, c.grant);
    }
    // (uid_t)-1 means no uid at all; a grant to it would admit every unknown caller.
    for (const char* bad : {"", "-1", "4294967295", "abc", "12:", "12:root", "12:mdm,,", " 12"}) {
        Grant g;
        std::string error;
        EXPECT_FALSE(parseGrant(bad, &g, &error)) << bad;
    }
}

// Unlike a --grant argument, a policy line separates uid and permissions with blanks, may be
// indented and may end in a comment. Empty lines are skipped.
TEST(DaemonOptionsTest, PolicyFileListsOneGrantPerLine) {
    std::vector<Grant> grants;
    std::string error;
    ASSERT_TRUE(
            parsePolicy("# who may watch the screen\n"
                        "1000            # both\n"
                        "\n"
                        "  10050 mdm\n"
                        "10051 vesk mdm\n",
                        &grants, &error))
            << error;
    EXPECT_EQ(grants, (std::vector<Grant>{{1000, kBoth},
                                          {10050, {kMdmPermission}},
                                          {10051, {kVeskPermission, kMdmPermission}}}));

    // The valid first line does not rescue the file: one bad line fails all of it, and the error
    // gives its number, counted from 1.
    EXPECT_FALSE(parsePolicy("1000\nroot all\n", &grants, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_FALSE(parsePolicy("1000 admin\n", &grants, &error));
    EXPECT_NE(error.find("admin"), std::string::npos) << error;
}

// A policy file can hold any byte; a uid or a permission is read to the string's end, not to
// the first NUL, and the line that holds one is named with the byte shown.
TEST(DaemonOptionsTest, PolicyBytesThatNoUidOrPermissionHoldsAreRefused) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        const char* says;
    };
    const Case cases[] = {
            // Once read as uid 0 with both permissions.
            {"\0\n"s, "line 1: bad uid '\\x00'"},
            {"10001\0junk\n"s, "line 1: bad uid '10001\\x00junk'"},
            {"1000\n10001\0 mdm\n"s, "line 2: bad uid '10001\\x00'"},
            {"1000 mdm\0\n"s, "line 1: unknown permission 'mdm\\x00'"},
            {"1000\x01\n"s, "line 1: bad uid '1000\\x01'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<Grant> grants;
        std::string error;
        EXPECT_FALSE(parsePolicy(c.text, &grants, &error));
        EXPECT_TRUE(grants.empty());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(DaemonOptionsTest, ParsesThePanelAndTheRest) {
    DaemonOptions o;
    std::string error;
    ASSERT_TRUE(parseDaemonArguments(
            {"remotedesktopd", "--socket", "/tmp/s", "--panel", "720x1280", "--orientation", "270",
             "--format", "rgb565", "--fps", "60", "--grant", "5:mdm", "--grant", "6", "--audit",
             "/tmp/a", "--threads", "2"},
            &o, &error))
            << error;
    EXPECT_EQ(o.socketPath, "/tmp/s");
    EXPECT_EQ(o.panel.width, 720);
    EXPECT_EQ(o.panel.height, 1280);
    EXPECT_EQ(o.panel.orientation, android::DISPLAY_ORIENTATION_270);
    // A panel of 720x1280 turned by 270 degrees lies on its side, so its logical width is its
    // height, 1280.
    EXPECT_EQ(o.panel.logicalWidth(), 1280);
    EXPECT_EQ(o.panel.format, android::PIXEL_FORMAT_RGB_565);
    EXPECT_EQ(o.panel.frameRate, 60);
    // --grant may be repeated, and each use adds to the list in order.
    EXPECT_EQ(o.grants, (std::vector<Grant>{{5, {kMdmPermission}}, {6, kBoth}}));
    EXPECT_EQ(o.auditPath, "/tmp/a");
    EXPECT_EQ(o.binderThreads, 2);

    // Parsing into the used object must drop the two grants and bring back the default panel, so
    // nothing carries over from the line before.
    ASSERT_TRUE(parseDaemonArguments({"remotedesktopd"}, &o, &error));
    EXPECT_TRUE(o.grants.empty()) << "no grants: the daemon grants its own uid only";
    EXPECT_EQ(o.panel.width, 1080);
    EXPECT_EQ(o.panel.height, 1920);
    EXPECT_EQ(o.panel.format, android::PIXEL_FORMAT_RGBA_8888);
}

// The device's description survives the trip through the environment to the preloaded library.
TEST(DaemonOptionsTest, FramebufferNamesSizeAndLayout) {
    // Without a layout the device is bgra8888, whose red byte lies above blue and green at bit 16;
    // in rgb565 red is the top 5 of 16 bits and starts at bit 11. The largest side accepted is
    // 16384, and 16385 is among the refused lines further down.
    const struct {
        const char* text;
        int width, height;
        const char* layout;
        uint32_t bitsPerPixel;
        uint32_t redOffset;
    } cases[] = {
            {"120x200", 120, 200, "bgra8888", 32, 16},
            {"120x200:rgba8888", 120, 200, "rgba8888", 32, 0},
            {"1x1:rgb565", 1, 1, "rgb565", 16, 11},
            {"16384x16384:rgb888", 16384, 16384, "rgb888", 24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DaemonOptions o;
        std::string error;
        ASSERT_TRUE(parseDaemonArguments({"remotedesktopd", "--framebuffer", c.text}, &o, &error))
                << error;
        // Stops here when empty, since the lines below dereference the optional.
        ASSERT_TRUE(o.framebuffer.has_value());
        EXPECT_EQ(o.framebuffer->width, c.width);
        EXPECT_EQ(o.framebuffer->height, c.height);
        EXPECT_STREQ(o.framebuffer->layout->name, c.layout);
        const fb_var_screeninfo var = o.framebuffer->screenInfo();
        EXPECT_EQ(var.bits_per_pixel, c.bitsPerPixel);
        EXPECT_EQ(var.red.offset, c.redOffset);

        FramebufferGeometry again;
        // The geometry's own text is parsed back and must print the same again, which is what
        // passing it on as a string relies on.
        ASSERT_TRUE(parseFramebufferGeometry(o.framebuffer->text(), &again, &error)) << error;
        EXPECT_EQ(again.text(), o.framebuffer->text());
    }
    DaemonOptions o;
    std::string error;
    ASSERT_TRUE(parseDaemonArguments({"remotedesktopd"}, &o, &error));
    EXPECT_FALSE(o.framebuffer.has_value()) << "no device unless asked for";
}

TEST(DaemonOptionsTest, RefusesBadCommandLines) {
    // Each tail is added to a bare program name. Sizes are tried at zero and above their limit,
    // and options with their value missing. The long socket path has 5 + 110 = 115 characters,
    // more than the 108 bytes that a Unix socket address holds on Linux.
    const std::vector<std::vector<std::string>> cases = {
            {"--panel", "1080"},
            {"--panel", "0x1920"},
            {"--panel", "20000x10"},
            {"--orientation", "45"},
            {"--orientation", "360"},
            {"--format", "yuv420"},
            {"--fps", "0"},
            {"--framebuffer", "120"},
            {"--framebuffer", "0x200"},
            {"--framebuffer", "16385x2"},
            {"--framebuffer", "120x200:"},
            {"--framebuffer", "120x200:bgr888"},
            {"--framebuffer"},
            {"--threads", "0"},
            {"--grant", "x"},
            {"--policy", "/nonexistent/policy"},
            {"--socket"},
            {"--socket", "/tmp/" + std::string(110, 'x')},
            {"--bogus"},
    };
    for (const auto& tail : cases) {
        std::vector<std::string> args = {"remotedesktopd"};
        args.insert(args.end(), tail.begin(), tail.end());
        DaemonOptions o;
        std::string error;
        // Only the refusal and a non-empty message are required here, not its wording.
        EXPECT_FALSE(parseDaemonArguments(args, &o, &error)) << tail[0];
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(daemonUsage("remotedesktopd").find("--grant UID[:PERMS]"), std::string::npos);
}

// Gives each test a folder of its own and a socket path inside it that does not exist yet. The
// folder is removed with whatever the test left there.
class SocketProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and is copied afterwards.
        char dir[] = "/tmp/rds-probe-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        mPath = mDir + "/s.sock";
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + mDir + "'").c_str()), 0); }
    // Binds a socket at mPath; listening or not.
    void bindSocket(bool listening) {
        mFd.reset(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path is 28 characters long, well within sun_path, so the unbounded copy fits.
        std::strcpy(address.sun_path, mPath.c_str());
        ASSERT_EQ(bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            // Listening is enough for a client to connect: the kernel queues the connection, so
            // the test needs no second thread to accept it.
            ASSERT_EQ(listen(mFd, 1), 0);
        } else {
            mFd.reset();  // the file stays, as a dead daemon leaves it
        }
    }

    std::string mDir, mPath;
    android::base::unique_fd mFd;
};

// Takes one path through each state in turn. The file is unlinked between steps because bind fails
// on a path that already exists.
TEST_F(SocketProbeTest, TellsAbsentStaleLiveAndForeignFiles) {
    pid_t peer = 0;
    std::string error;
    EXPECT_EQ(probeSocket(mPath, &peer, &error), SocketState::kAbsent);

    bindSocket(false);
    EXPECT_EQ(probeSocket(mPath, &peer, &error), SocketState::kStale);
    ASSERT_EQ(unlink(mPath.c_str()), 0);

    bindSocket(true);
    EXPECT_EQ(probeSocket(mPath, &peer, &error), SocketState::kLive);
    // The test itself listens on the socket, so the process found at the other end is this one.
    EXPECT_EQ(peer, getpid());
    // Closing the socket leaves its file behind, which is why it is also unlinked.
    mFd.reset();
    ASSERT_EQ(unlink(mPath.c_str()), 0);

    // The temporary stream is flushed and closed at the end of this statement, so the probe sees a
    // finished regular file.
    std::ofstream(mPath) << "not a socket";
    EXPECT_EQ(probeSocket(mPath, &peer, &error), SocketState::kNotASocket);
}

}  // namespace
}  // namespace rds

namespace rds {
namespace {

TEST(DaemonOptionsTest, SceneIsTheCardOrTheGradient) {
    DaemonOptions o;
    std::string error;
    ASSERT_TRUE(parseDaemonArguments({"remotedesktopd"}, &o, &error)) << error;
    EXPECT_FALSE(o.gradient);
    ASSERT_TRUE(parseDaemonArguments({"remotedesktopd", "--scene=gradient"}, &o, &error)) << error;
    EXPECT_TRUE(o.gradient);
    // Naming the card after the gradient shows that the flag is set back, not only switched on.
    ASSERT_TRUE(parseDaemonArguments({"remotedesktopd", "--scene", "card"}, &o, &error)) << error;
    EXPECT_FALSE(o.gradient);
    EXPECT_FALSE(parseDaemonArguments({"remotedesktopd", "--scene", "noise"}, &o, &error));
    // The whole message is compared here, so any change to its wording has to be made in this line
    // as well.
    EXPECT_EQ(error, "bad value 'noise' for --scene NAME");
}

}  // namespace
}  // namespace rds
