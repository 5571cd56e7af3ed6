// A permitted client's full session against a real daemon: the picture it saves, and what the
// Java framework heard.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Processes.h"
#include "composer/TestCard.h"
#include "imaging/PixelCodec.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

using android::PixelFormatDetail;

struct CaptureCase {
    const char* name;
    std::vector<std::string> daemonArgs;
    std::vector<std::string> clientArgs;
    int width;  // the session's, as the PNG must have it
    int height;
    const char* format;  // as the client reports it
};

class CaptureTest : public ::testing::TestWithParam<CaptureCase> {
  protected:
    RuntimeDir mDir;
};

// The picture must show the test card at its probe points: a red/blue swap, a byte-order or
// 565 unpacking mistake, a wrong stride, bad scaling or an unrotated panel all move a colour.
TEST_P(CaptureTest, PictureShowsTheTestCard) {
    const CaptureCase& c = GetParam();
    Daemon daemon(mDir, c.daemonArgs);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();

    const std::string png = mDir.file("capture.png");
    std::vector<std::string> args = {"--socket", daemon.socket(), "capture", "-o", png};
    args.insert(args.end(), c.clientArgs.begin(), c.clientArgs.end());
    Client client(mDir);
    const Result r = client.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err << daemon.log();
    EXPECT_NE(r.out.find(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.format),
              std::string::npos)
            << r.out;

    Image picture;
    std::string error;
    ASSERT_TRUE(readPng(png, &picture, &error)) << error;
    ASSERT_EQ(picture.width(), c.width);
    ASSERT_EQ(picture.height(), c.height);
    for (const TestCard::Probe& p : TestCard::probes()) {
        const int x = int(p.x * c.width);
        const int y = int(p.y * c.height);
        const Rgba got = picture.at(x, y);
        EXPECT_EQ(got, p.colour) << p.name << " at " << x << "," << y << " is " << int(got.r) << ","
                                 << int(got.g) << "," << int(got.b);
    }
}

INSTANTIATE_TEST_SUITE_P(
        Sessions, CaptureTest,
        ::testing::Values(
                CaptureCase{"Rgba8888", {}, {}, 1080, 1920, "RGBA_8888"},
                CaptureCase{"Rgb565", {}, {"--format", "rgb565"}, 1080, 1920, "RGB_565"},
                CaptureCase{"Bgra8888ServedAsRgba",
                            {},
                            {"--format", "bgra8888"},
                            1080,
                            1920,
                            "RGBA_8888"},
                CaptureCase{
                        "SmallerPreferredSize", {}, {"--size", "540x960"}, 540, 960, "RGBA_8888"},
                CaptureCase{"OddPreferredSize565",
                            {},
                            {"--size", "333x577", "--format", "1"},
                            333,
                            577,
                            "RGB_565"},
                CaptureCase{"PreferredSizeTooLargeFallsBack",
                            {},
                            {"--size", "1081x1920"},
                            1080,
                            1920,
                            "RGBA_8888"},
                CaptureCase{"RotatedPanel", {"--orientation", "90"}, {}, 1920, 1080, "RGBA_8888"},
                // The preferred size is in the panel's terms: on a rotated panel it is exchanged.
                CaptureCase{"RotatedPanelSmallerSize565",
                            {"--orientation", "270"},
                            {"--size", "540x960", "--format", "rgb565"},
                            960,
                            540,
                            "RGB_565"},
                CaptureCase{"Rgb565Panel", {"--format", "rgb565"}, {}, 1080, 1920, "RGB_565"},
                CaptureCase{"ContinuousComposer",
                            {"--fps", "60"},
                            {"--continuous"},
                            1080,
                            1920,
                            "RGBA_8888"},
                // No framebuffer device on a host: the service falls back to shared memory.
                CaptureCase{"PreferFb0FallsBack", {}, {"--prefer-fb0"}, 1080, 1920, "RGBA_8888"},
                CaptureCase{"SmallPanel", {"--panel", "480x800"}, {}, 480, 800, "RGBA_8888"}),
        [](const auto& info) { return std::string(info.param.name); });

struct ExactCase {
    const char* name;
    std::vector<std::string> clientArgs;
    bool rgb565;         // the session's frame holds 565 pixels: the picture comes back quantised
    android::Rect part;  // what the picture shows of the frame, after clipping; empty: all
};

class ExactPictureTest : public ::testing::TestWithParam<ExactCase> {
  protected:
    RuntimeDir mDir;
};

// The saved picture holds exactly the pixels that the composer wrote: a panel that shows a
// picture of its own size unscaled, each pixel different from its neighbours, so that a shifted
// row, a dropped or swapped byte or a stale region shows in the comparison. A region that
// reaches the frame's last row and column catches a part read one row or pixel off.
TEST_P(ExactPictureTest, CaptureHoldsEveryPixelOfTheFrame) {
    const ExactCase& c = GetParam();
    constexpr int kWidth = 96;
    constexpr int kHeight = 64;
    Image shown(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            shown.at(x, y) = Rgba{uint8_t(x * 5 + y), uint8_t(y * 7 + x * 3), uint8_t(x ^ y), 255};
        }
    }
    std::string error;
    ASSERT_TRUE(writePng(mDir.file("shown.png"), shown, &error)) << error;
    Daemon daemon(mDir, {"--panel", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                         "--image", mDir.file("shown.png"), "--fps", "100"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();

    const std::string png = mDir.file("capture.png");
    std::vector<std::string> args = {"--socket", daemon.socket(), "capture", "-o", png};
    args.insert(args.end(), c.clientArgs.begin(), c.clientArgs.end());
    const Result r = Client(mDir).run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err << daemon.log();

    const android::Rect part = c.part.isEmpty() ? android::Rect(kWidth, kHeight) : c.part;
    Image picture;
    ASSERT_TRUE(readPng(png, &picture, &error)) << error;
    ASSERT_EQ(picture.width(), part.width());
    ASSERT_EQ(picture.height(), part.height());
    const PixelCodec rgb565(PixelFormatDetail{2, 11, 5, 5, 6, 0, 5, 0, 0});
    int wrong = 0;
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            const Rgba frame = shown.at(part.left + x, part.top + y);
            const Rgba want = c.rgb565 ? rgb565.unpack(rgb565.pack(frame)) : frame;
            if (picture.at(x, y) != want && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
        Modes, ExactPictureTest,
        ::testing::Values(ExactCase{"FramesOnRequest", {}, false, {}},
                          ExactCase{"Continuous", {"--continuous"}, false, {}},
                          ExactCase{"Rgb565", {"--format", "rgb565"}, true, {}},
                          ExactCase{"Region", {"--region", "13,7,50,41"}, false, {13, 7, 63, 48}},
                          ExactCase{"RegionClippedAtTheCorner",
                                    {"--region", "60,30,100,100"},
                                    false,
                                    {60, 30, 96, 64}},
                          ExactCase{"RegionRgb565",
                                    {"--region", "1,2,95,62", "--format", "rgb565"},
                                    true,
                                    {1, 2, 96, 64}},
                          ExactCase{"RegionContinuous",
                                    {"--region", "5,50,20,14", "--continuous"},
                                    false,
                                    {5, 50, 25, 64}}),
        [](const auto& info) { return std::string(info.param.name); });

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mDaemon.waitReady()) << mDaemon.log(); }
    Result client(std::vector<std::string> args) {
        args.insert(args.begin(), {"--socket", mDaemon.socket()});
        return mClient.run(args);
    }

    RuntimeDir mDir;
    Daemon mDaemon{mDir};
    Client mClient{mDir};
};

TEST_F(SessionTest, RegionCaptureHoldsJustThatRegion) {
    const std::string png = mDir.file("region.png");
    const Result r = client({"capture", "-o", png, "--region", "100,900,500,100"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Image picture;
    std::string error;
    ASSERT_TRUE(readPng(png, &picture, &error)) << error;
    ASSERT_EQ(picture.width(), 500);
    ASSERT_EQ(picture.height(), 100);
    // Columns 100..599 of the frame: the red bar ends at 270, green runs to 540, blue after.
    EXPECT_EQ(picture.at(35, 60), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(picture.at(305, 60), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(picture.at(480, 60), (Rgba{0, 0, 255, 255}));
}

TEST_F(SessionTest, InfoShowsThePanel) {
    const Result r = client({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("1080 x 1920"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("RGBA_8888 (code 3), 4 bytes per pixel"), std::string::npos) << r.out;
}

// One audit record per capture, made under the caller's identity; each session's dimension
// report names its size and owner, and its end (0, 0, -1).
TEST_F(SessionTest, FrameworkHearsEveryCaptureAndSession) {
    const struct {
        std::vector<std::string> args;
        long long width, height;
    } captures[] = {
            {{}, 1080, 1920},
            {{"--size", "540x960"}, 540, 960},
            {{"--format", "rgb565", "--region", "0,0,10,10"}, 1080, 1920},
    };
    for (const auto& c : captures) {
        std::vector<std::string> args = {"capture", "-o", mDir.file("a.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = client(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    const std::vector<AuditRecord> all = readAudit(mDaemon.auditPath());
    const std::vector<AuditRecord> audits = recordsOf(all, "nativeLogger");
    ASSERT_EQ(audits.size(), 3u) << mDaemon.log();
    for (const AuditRecord& a : audits) {
        EXPECT_EQ(a.text("message"), "Capturing screenshot success") << a.line;
        EXPECT_EQ(a.text("tag"), "RemoteDesktopService") << a.line;
        EXPECT_EQ(a.number("callingUid"), (long long)getuid()) << a.line;
        EXPECT_EQ(a.number("pid"), (long long)mDaemon.pid()) << a.line;
    }

    const std::vector<AuditRecord> dims =
            recordsOf(all, "updateRemoteScreenDimensionsAndCallerUid");
    ASSERT_EQ(dims.size(), 6u) << mDaemon.log();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const AuditRecord& start = dims[2 * i];
        const AuditRecord& end = dims[2 * i + 1];
        EXPECT_EQ(start.number("width"), captures[i].width) << start.line;
        EXPECT_EQ(start.number("height"), captures[i].height) << start.line;
        EXPECT_EQ(start.number("uid"), (long long)getuid()) << start.line;
        EXPECT_EQ(end.number("width"), 0) << end.line;
        EXPECT_EQ(end.number("height"), 0) << end.line;
        EXPECT_EQ(end.number("uid"), -1) << end.line;
        // The dimension report runs with the daemon's own identity, not the caller's.
        EXPECT_EQ(start.number("callingPid"), (long long)mDaemon.pid()) << start.line;
    }
}

}  // namespace
}  // namespace rds::e2e
