// Format codes, platform pixel formats and the shared-memory channel's fixed layouts.
#include <climits>

#include <ScreenFormat.h>
#include <ui/PixelFormat.h>

#include "ScreenTest.h"

namespace android::test {
namespace {

// Checks the conversions between the service's format codes and the platform's pixel formats, and
// the colour layouts used when frames do not come from the framebuffer device. The two mapping
// functions are plain functions tested through one table, while the in-place conversion and the
// layouts need a service and its log. Codes and platform formats are both ints with overlapping
// values, so the compiler does not notice when one is passed for the other. The layout tests set
// the channel type and the service's record first, because both influence the result.
TEST(FormatMappingTest, EveryMapping) {
    // Values without a mapping give the unknown value of the other side instead of an error. The
    // two directions are not inverses: BGRA_8888 goes to the platform as RGBA_8888 and comes back
    // as the RGBA code, while RGB_565 survives the round trip.
    const struct {
        const char* mapping;
        int (*map)(int);
        int input;
        int expected;
    } kCases[] = {
            {"toPlatform", toPlatformPixelFormat, SCREEN_FORMAT_UNKNOWN, PIXEL_FORMAT_UNKNOWN},
            {"toPlatform", toPlatformPixelFormat, SCREEN_FORMAT_RGB_565, PIXEL_FORMAT_RGB_565},
            // The composer has no BGRA output: a BGRA code is served as RGBA.
            {"toPlatform", toPlatformPixelFormat, SCREEN_FORMAT_BGRA_8888, PIXEL_FORMAT_RGBA_8888},
            {"toPlatform", toPlatformPixelFormat, SCREEN_FORMAT_RGBA_8888, PIXEL_FORMAT_RGBA_8888},
            // 4 is PIXEL_FORMAT_RGB_565's value, not a code: mixing the two up shows here.
            {"toPlatform", toPlatformPixelFormat, 4, PIXEL_FORMAT_UNKNOWN},
            {"toPlatform", toPlatformPixelFormat, -1, PIXEL_FORMAT_UNKNOWN},
            {"toPlatform", toPlatformPixelFormat, INT_MIN, PIXEL_FORMAT_UNKNOWN},
            {"toPlatform", toPlatformPixelFormat, INT_MAX, PIXEL_FORMAT_UNKNOWN},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_UNKNOWN, SCREEN_FORMAT_UNKNOWN},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_RGBA_8888,
             SCREEN_FORMAT_RGBA_8888},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_RGBX_8888, SCREEN_FORMAT_UNKNOWN},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_RGB_888, SCREEN_FORMAT_UNKNOWN},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_RGB_565, SCREEN_FORMAT_RGB_565},
            // A BGRA panel is RGBA on the composer path, never SCREEN_FORMAT_BGRA_8888.
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_BGRA_8888,
             SCREEN_FORMAT_RGBA_8888},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_RGBA_5551, SCREEN_FORMAT_UNKNOWN},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_RGBA_4444, SCREEN_FORMAT_UNKNOWN},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_RGBA_FP16, SCREEN_FORMAT_UNKNOWN},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_RGBA_1010102,
             SCREEN_FORMAT_UNKNOWN},
            {"fromDisplay", fromDisplayPixelFormat, PIXEL_FORMAT_OPAQUE, SCREEN_FORMAT_UNKNOWN},
            {"fromDisplay", fromDisplayPixelFormat, INT_MIN, SCREEN_FORMAT_UNKNOWN},
    };
    for (const auto& c : kCases) {
        // Names the direction along with the input, as in "toPlatform(4)", because the same number
        // occurs in both directions with different meanings.
        SCOPED_TRACE(std::string(c.mapping) + "(" + std::to_string(c.input) + ")");
        EXPECT_EQ(c.expected, c.map(c.input));
    }
}

using PixelFormatsTest = ScreenTest;

// The argument is both input and output. A usable code gives true and may be replaced, as BGRA is
// by RGBA; an unusable one gives false and keeps its value, so -1 stays -1 and is not turned into
// SCREEN_FORMAT_UNKNOWN. Callers therefore have to look at the result, not at the code.
TEST_F(PixelFormatsTest, Change2FinalSupportedFormat) {
    const struct {
        int input;
        int output;
        bool usable;
    } kCases[] = {
            {SCREEN_FORMAT_UNKNOWN, SCREEN_FORMAT_UNKNOWN, false},
            {-1, -1, false},
            {SCREEN_FORMAT_RGB_565, SCREEN_FORMAT_RGB_565, true},
            {SCREEN_FORMAT_BGRA_8888, SCREEN_FORMAT_RGBA_8888, true},
            {SCREEN_FORMAT_RGBA_8888, SCREEN_FORMAT_RGBA_8888, true},
            {4, 4, false},
            {INT_MIN, INT_MIN, false},
    };
    sp<RemoteDesktopService> service = makeService();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        // A copy, since the call changes its argument and the table row is const.
        int format = c.input;
        EXPECT_EQ(c.usable, service->change2FinalSupportedFormat(format));
        EXPECT_EQ(c.output, format);
    }
    // Rejected formats are reported through the return value alone; no row writes a log line.
    EXPECT_TRUE(log.lines().empty());
}

// The same answers whether no channel is chosen yet or the shared frame buffer is: only the
// framebuffer device has a layout of its own.
TEST_F(PixelFormatsTest, SharedMemoryChannelLayouts) {
    const struct {
        const char* name;
        int format;
        // Tells whether the format has a fixed layout. Where it is false, the empty layout next to
        // it is not used, and the expected value is the record as it was before the call.
        bool fixed;
        PixelFormatDetail layout;
    } kCases[] = {
            {"RGBA_8888", PIXEL_FORMAT_RGBA_8888, true, kRgba8888Layout},
            {"RGB_565", PIXEL_FORMAT_RGB_565, true, kRgb565Layout},
            {"BGRA_8888", PIXEL_FORMAT_BGRA_8888, false, {}},
            {"UNKNOWN", PIXEL_FORMAT_UNKNOWN, false, {}},
            {"RGBX_8888", PIXEL_FORMAT_RGBX_8888, false, {}},
    };
    for (FDType channel : {FD_TYPE_NONE, FD_TYPE_SHARED_MEMORY}) {
        for (const auto& c : kCases) {
            // With two channels and five formats this makes 20 combinations. The fresh record
            // alone could not tell "left unchanged" from "set to zero".
            for (bool fresh : {true, false}) {
                SCOPED_TRACE(std::string(c.name) +
                             (fresh ? " on a fresh record" : " on a used one") + " with channel " +
                             std::to_string(channel));
                // A new service for each combination, so that neither the record nor the channel
                // of the last one remains. The log comparison below also needs this, as it expects
                // exactly one line.
                sp<RemoteDesktopService> service = makeService();
                RemoteDesktopServiceInspector inspector(service);
                inspector.fdType() = channel;
                // A used record shows that an unknown format keeps what was there, not zeros.
                const PixelFormatDetail before = fresh ? PixelFormatDetail{} : untouchedDetail();
                inspector.pixelFormatDetail() = before;

                // The service's own record is passed as the output, so the planted values are the
                // ones that the call either replaces or keeps.
                service->getPixelFormatDetail(c.format, inspector.pixelFormatDetail());

                // RGB_565 replaces even a used record completely, alpha included, whereas
                // BGRA_8888 leaves it alone because it has no fixed layout here.
                const PixelFormatDetail expected = c.fixed ? c.layout : before;
                EXPECT_EQ(expected, inspector.pixelFormatDetail());
                // The line is written for unknown formats too and then shows the values that were
                // kept, so its presence does not mean that the format was recognised.
                EXPECT_EQ(std::vector<LogLine>{info(detailLine(expected))}, log.lines());
            }
        }
    }
}

// Fixes the exact wording, including the uneven commas and the space before one of them. Both
// calls use the same record, so the second line also shows that RGB_565 resets alpha from 24 and 8
// to 0 and 0.
TEST_F(PixelFormatsTest, InfoLineSpellsTheLayout) {
    sp<RemoteDesktopService> service = makeService();
    PixelFormatDetail detail;
    service->getPixelFormatDetail(PIXEL_FORMAT_RGBA_8888, detail);
    service->getPixelFormatDetail(PIXEL_FORMAT_RGB_565, detail);
    // Spelled out once, so a fault shared by the service and detailLine() cannot hide.
    EXPECT_EQ((std::vector<std::string>{
                      "RemoteDesktopService::getPixelFormatDetail() - bpp = 4 red offset = 0, red "
                      "length = 8, green offset = 8 green length = 8 , blue offset = 16 blue "
                      "length = 8, alpha offset = 24 alpha length = 8",
                      "RemoteDesktopService::getPixelFormatDetail() - bpp = 2 red offset = 11, red "
                      "length = 5, green offset = 5 green length = 6 , blue offset = 0 blue "
                      "length = 5, alpha offset = 0 alpha length = 0",
              }),
              log.texts());
}

}  // namespace
}  // namespace android::test
