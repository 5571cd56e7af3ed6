// The framebuffer device: opening it, decoding its screen information, and its failures.
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <unistd.h>

#include <FakeFramebuffer.h>

#include "ScreenTest.h"

namespace android::test {
namespace {

// Runs the service against a fake framebuffer device and checks opening it, decoding its screen
// information and reading its colour layout. A test first describes the device, then gets a
// service that already holds an open descriptor and is switched to the device channel, and finally
// compares outputs, layout record and log. A full decode reads the screen information twice, once
// for size and format and once for the layout, and the two reads can fail independently. Sentinel
// values in outputs and records show what was left unwritten.
class FramebufferTest : public ScreenTest {
  protected:
    // A service whose frame channel is the fake device, as session start leaves it.
    sp<RemoteDesktopService> serviceOnDevice() {
        sp<RemoteDesktopService> service = makeService();
        RemoteDesktopServiceInspector inspector(service);
        // The service closes its framebuffer descriptor when it goes.
        inspector.fd() = open(FakeFramebuffer::kPath, O_RDONLY);
        // Makes sure that the path led to the fake and not to a real device or a failed open. It
        // is an EXPECT because GoogleTest's ASSERT macros return without a value, which does not
        // compile in a function that returns one.
        EXPECT_TRUE(fb.isNode(inspector.fd()));
        // Makes getPixelFormatDetail() read the layout from the device; with the other channel
        // types it uses fixed layouts.
        inspector.fdType() = FD_TYPE_FB0;
        log.clear();
        return service;
    }

    // GoogleTest builds a new fixture for every test, so device state and read counts do not pass
    // from one test to another, though they do pass between the rows of a loop.
    FakeFramebuffer fb;
};

// Starts with sentinels, so an output the service did not write can be told from one it set to
// zero.
struct Outputs {
    int width = kUntouched;
    int height = kUntouched;
    int bytesPerPixel = kUntouched;
    int format = kUntouched;
};

// Layouts that real panels report, then the near misses that must not be taken for them.
TEST_F(FramebufferTest, DecodeTable) {
    // Each bitfield is offset, length and msb_right. The depth and the three colour offsets decide
    // the format: 32 bits with 16/8/0 is BGRA, 16 bits with 11/5/0 is RGB 565, and the rest is
    // unknown. Alpha plays no part, as the first two rows show. Bytes per pixel are the bits
    // divided by 8 and rounded down, whether or not the format is known: 24 gives 3, and 15 gives
    // 1.
    const struct {
        const char* name;
        uint32_t bitsPerPixel;
        fb_bitfield red, green, blue, transp;
        int format;
        int bytesPerPixel;
    } kCases[] = {
            {"BGRA 8888",
             32,
             {16, 8, 0},
             {8, 8, 0},
             {0, 8, 0},
             {24, 8, 0},
             SCREEN_FORMAT_BGRA_8888,
             4},
            {"BGRX 8888, no alpha",
             32,
             {16, 8, 0},
             {8, 8, 0},
             {0, 8, 0},
             {0, 0, 0},
             SCREEN_FORMAT_BGRA_8888,
             4},
            {"RGB 565", 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, {0, 0, 0}, SCREEN_FORMAT_RGB_565, 2},
            // Lengths are not part of the test: 11/5/0 with 4/4/4 bits is still 565 to it.
            {"565 offsets, 444 lengths",
             16,
             {11, 4, 0},
             {5, 4, 0},
             {0, 4, 0},
             {0, 0, 0},
             SCREEN_FORMAT_RGB_565,
             2},
            // Red at 0 is RGBA, which no framebuffer decodes to.
            {"RGBA 8888",
             32,
             {0, 8, 0},
             {8, 8, 0},
             {16, 8, 0},
             {24, 8, 0},
             SCREEN_FORMAT_UNKNOWN,
             4},
            {"BGRA offsets at 24 bits",
             24,
             {16, 8, 0},
             {8, 8, 0},
             {0, 8, 0},
             {0, 0, 0},
             SCREEN_FORMAT_UNKNOWN,
             3},
            {"565 offsets at 15 bits",
             15,
             {10, 5, 0},
             {5, 5, 0},
             {0, 5, 0},
             {15, 1, 0},
             SCREEN_FORMAT_UNKNOWN,
             1},
            {"BGR 565", 16, {0, 5, 0}, {5, 6, 0}, {11, 5, 0}, {0, 0, 0}, SCREEN_FORMAT_UNKNOWN, 2},
            {"565 offsets at 32 bits",
             32,
             {11, 5, 0},
             {5, 6, 0},
             {0, 5, 0},
             {0, 0, 0},
             SCREEN_FORMAT_UNKNOWN,
             4},
            {"BGRA offsets at 16 bits",
             16,
             {16, 8, 0},
             {8, 8, 0},
             {0, 8, 0},
             {0, 0, 0},
             SCREEN_FORMAT_UNKNOWN,
             2},
            {"8 bits", 8, {5, 3, 0}, {2, 3, 0}, {0, 2, 0}, {0, 0, 0}, SCREEN_FORMAT_UNKNOWN, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The visible size differs from the virtual one, which must not be used.
        fb_var_screeninfo var = FakeFramebuffer::screenInfo(600, 1024, c.bitsPerPixel, c.red,
                                                            c.green, c.blue, c.transp);
        // Both differ from the visible 600x1024, so using either virtual side would fail the size
        // checks below.
        var.xres_virtual = 608;
        var.yres_virtual = 2048;
        fb.setPresent(var);
        sp<RemoteDesktopService> service = serviceOnDevice();
        // Counted after the service is ready and compared as a difference, since the count keeps
        // growing over the rows.
        const int readsBefore = fb.vscreenInfoReads();
        RemoteDesktopServiceInspector inspector(service);
        Outputs out;
        PixelFormatDetail detail = untouchedDetail();

        // True means that the device could be read, not that its format is known: the rows
        // expecting SCREEN_FORMAT_UNKNOWN succeed too.
        ASSERT_TRUE(service->getFB0_ScreenInfo(&out.width, &out.height, &out.bytesPerPixel,
                                               &out.format, detail));

        EXPECT_EQ(600, out.width);
        EXPECT_EQ(1024, out.height);
        EXPECT_EQ(c.bytesPerPixel, out.bytesPerPixel);
        EXPECT_EQ(c.format, out.format);
        // Bytes per pixel first, then offset and length for red, green, blue and alpha. The casts
        // are needed because the bitfield members are unsigned and braces do not allow narrowing.
        const PixelFormatDetail layout{
                c.bytesPerPixel,         int32_t(c.red.offset),    int32_t(c.red.length),
                int32_t(c.green.offset), int32_t(c.green.length),  int32_t(c.blue.offset),
                int32_t(c.blue.length),  int32_t(c.transp.offset), int32_t(c.transp.length)};
        EXPECT_EQ(layout, inspector.pixelFormatDetail());
        EXPECT_EQ(untouchedDetail(), detail) << "the layout goes to the service's own record";
        EXPECT_EQ(std::vector<LogLine>{info(detailLine(layout))}, log.lines());
        // One read for size and format, a second for the layout.
        EXPECT_EQ(readsBefore + 2, fb.vscreenInfoReads());
    }
}

TEST_F(FramebufferTest, OpensTheDeviceReadOnly) {
    fb.setPresent(FakeFramebuffer::screenInfo(600, 1024, 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}));
    sp<RemoteDesktopService> service = makeService();
    // Takes over the descriptor, so it is closed when the test ends, also when an assertion stops
    // it early.
    const base::unique_fd fd(service->getFB0_FD());
    ASSERT_GE(fd.get(), 0);
    EXPECT_TRUE(fb.isNode(fd));
    // One entry in the list also means that the device was opened once, so making the service did
    // not open it.
    EXPECT_EQ(std::vector<int>{O_RDONLY}, fb.openFlags());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FramebufferTest, OpenFailures) {
    const struct {
        const char* name;
        // A pointer to the setter that puts the device into the failing state. Both states give
        // the same result, -1 and one error line, so a caller cannot tell a missing device from an
        // unreadable one.
        void (FakeFramebuffer::*set)();
    } kCases[] = {
            {"missing", &FakeFramebuffer::setMissing},
            {"not readable", &FakeFramebuffer::setUnopenable},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        (fb.*c.set)();
        sp<RemoteDesktopService> service = makeService();
        EXPECT_EQ(-1, service->getFB0_FD());
        EXPECT_EQ(std::vector<LogLine>{error("Cannot open framebuffer, check permission")},
                  log.lines());
    }
}

// With the device as channel the format argument is not looked at at all.
TEST_F(FramebufferTest, LayoutComesFromTheDeviceWhateverTheFormat) {
    fb.setPresent(FakeFramebuffer::screenInfo(600, 1024, 24, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}));
    // A 24-bit layout of 3 bytes without alpha. It matches neither fixed layout, which have 4 and
    // 2 bytes, so an answer taken from the format argument would be noticed.
    const PixelFormatDetail device{3, 0, 8, 8, 8, 16, 8, 0, 0};
    for (int format :
         {int(PIXEL_FORMAT_RGBA_8888), int(PIXEL_FORMAT_RGB_565), int(PIXEL_FORMAT_UNKNOWN), 99}) {
        SCOPED_TRACE(format);
        sp<RemoteDesktopService> service = serviceOnDevice();
        RemoteDesktopServiceInspector inspector(service);
        service->getPixelFormatDetail(format, inspector.pixelFormatDetail());
        EXPECT_EQ(device, inspector.pixelFormatDetail());
        EXPECT_EQ(std::vector<LogLine>{info(detailLine(device))}, log.lines());
    }
}

// The first read is the decode's own, the second the layout's.
TEST_F(FramebufferTest, ReadFailures) {
    // If the first read fails, the call returns false and writes no output. If the second fails,
    // size and format are already known, so it still returns true and only the layout stays as it
    // was.
    const struct {
        int failingRead;
        bool result;
    } kCases[] = {{1, false}, {2, true}};
    fb.setPresent(FakeFramebuffer::screenInfo(600, 1024, 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.failingRead);
        sp<RemoteDesktopService> service = serviceOnDevice();
        RemoteDesktopServiceInspector inspector(service);
        // Planted in the service's own record, which is where a successful second read would put
        // the layout.
        inspector.pixelFormatDetail() = untouchedDetail();
        // The number counts from this call and not from the start of the test: the second row
        // expects its first read to succeed although the first row has already used one. Arming
        // comes right before the decode, so that no other read is counted.
        fb.failVScreenInfoRead(c.failingRead);
        Outputs out;
        PixelFormatDetail detail = untouchedDetail();

        EXPECT_EQ(c.result, service->getFB0_ScreenInfo(&out.width, &out.height, &out.bytesPerPixel,
                                                       &out.format, detail));

        if (c.result) {
            EXPECT_EQ(600, out.width);
            EXPECT_EQ(1024, out.height);
            EXPECT_EQ(2, out.bytesPerPixel);
            EXPECT_EQ(SCREEN_FORMAT_RGB_565, out.format);
        } else {
            EXPECT_EQ(kUntouched, out.width);
            EXPECT_EQ(kUntouched, out.height);
            EXPECT_EQ(kUntouched, out.bytesPerPixel);
            EXPECT_EQ(kUntouched, out.format);
        }
        // Holds for both rows: the record is written only after a good layout read, so old values
        // remain in it and are not zeroed.
        EXPECT_EQ(untouchedDetail(), inspector.pixelFormatDetail());
        EXPECT_EQ(untouchedDetail(), detail);
        // No INFO line: a failed layout read is not reported as a layout.
        EXPECT_EQ(std::vector<LogLine>{error("Failed FBIOGET_VSCREENINFO")}, log.lines());
    }
}

}  // namespace
}  // namespace android::test
