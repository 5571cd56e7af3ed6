// The geometry of a session on the composer path: getSurfFlinger_ScreenInfo.
#include <climits>
#include <functional>

#include "ScreenTest.h"

namespace android::test {
namespace {

using Op = RecordingComposer::Op;

// Logged at INFO when the requested size is not taken. The text is compared with whole log lines,
// so a change in the service's wording has to be made here too.
const char kFallback[] =
        "RemoteDesktopService::getSurfFlinger_ScreenInfo() : Unable to set preferred "
        "height/width. Reverting to default";

// All four outputs start at a marker rather than at 0, because 0 is a real result: a display
// format with no session equivalent yields SCREEN_FORMAT_UNKNOWN and 0 bytes per pixel.
struct Outputs {
    int width = kUntouched;
    int height = kUntouched;
    int bytesPerPixel = kUntouched;
    int format = kUntouched;
};

class SessionGeometryTest : public ScreenTest {
  protected:
    // A service holding a caller's request, as session start leaves it before the query.
    sp<RemoteDesktopService> requesting(int prefW, int prefH, int prefFormat) {
        // makeService() also empties the log and the composer's calls, so what a test sees
        // afterwards comes from its query. The preferences have to be written after it, since
        // construction sets them to -1, -1 and 0.
        sp<RemoteDesktopService> service = makeService();
        RemoteDesktopServiceInspector inspector(service);
        inspector.prefW() = prefW;
        inspector.prefH() = prefH;
        inspector.prefFormat() = prefFormat;
        // Seeding the service's own layout record makes a write visible; a query that finds no
        // layout has to leave these nine values in place.
        inspector.pixelFormatDetail() = untouchedDetail();
        return service;
    }

    bool query(const sp<RemoteDesktopService>& service, Outputs& out, PixelFormatDetail& detail) {
        return service->getSurfFlinger_ScreenInfo(&out.width, &out.height, &out.bytesPerPixel,
                                                  &out.format, detail);
    }
};

// A requested size is taken or dropped as a pair. Both numbers have to lie between 1 and the
// display's own, so 721x640 on a 720x1280 display gives 720x1280, not 720x640.
TEST_F(SessionGeometryTest, SizeRule) {
    const struct {
        int prefW, prefH;
        bool taken;
    } kCases[] = {
            {720, 1280, true},
            {1, 1, true},
            {360, 640, true},
            // One more than the width drops a height that fits, too.
            {721, 640, false},
            {360, 1281, false},
            {0, 640, false},
            {360, 0, false},
            {0, 0, false},
            // Negative values are huge as unsigned: a signed comparison would take them.
            {-1, -1, false},
            {-1, 640, false},
            {360, -1, false},
            {INT_MIN, 640, false},
            {360, INT_MIN, false},
            {INT_MAX, INT_MAX, false},
            // The display's axes: a swapped request does not fit a portrait record.
            {1280, 720, false},
    };
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_0, PIXEL_FORMAT_RGBA_8888});
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.prefW) + "x" + std::to_string(c.prefH));
        // A new service for each case also clears the shared log, so the fallback count below is 0
        // or 1 for this case and does not add up over the table.
        sp<RemoteDesktopService> service = requesting(c.prefW, c.prefH, SCREEN_FORMAT_UNKNOWN);
        RemoteDesktopServiceInspector inspector(service);
        Outputs out;
        PixelFormatDetail detail;
        ASSERT_TRUE(query(service, out, detail));
        const int width = c.taken ? c.prefW : 720;
        const int height = c.taken ? c.prefH : 1280;
        EXPECT_EQ(width, out.width);
        EXPECT_EQ(height, out.height);
        EXPECT_EQ(width, inspector.width());
        EXPECT_EQ(height, inspector.height());
        EXPECT_EQ(c.taken ? 0u : 1u, log.count(kFallback));
        EXPECT_TRUE(c.taken || log.contains(ANDROID_LOG_INFO, kFallback));
    }
}

// A rotated panel changes nothing here: the record's own w and h are the limits and the
// fallback, since session start has already swapped the request.
TEST_F(SessionGeometryTest, RotatedDisplayUsesTheRecordsAxes) {
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_90, PIXEL_FORMAT_RGBA_8888});
    for (bool fitting : {true, false}) {
        SCOPED_TRACE(fitting);
        // 1000x700 would fit a display turned to 1280x720, so its fallback to 720x1280 shows that
        // the orientation is left out of the comparison. 700x700 fits either way round.
        sp<RemoteDesktopService> service = requesting(fitting ? 700 : 1000, 700, 0);
        Outputs out;
        PixelFormatDetail detail;
        ASSERT_TRUE(query(service, out, detail));
        EXPECT_EQ(fitting ? 700 : 720, out.width);
        EXPECT_EQ(fitting ? 700 : 1280, out.height);
    }
}

// The preference is looked at first: 1 gives RGB 565, 2 and 3 give RGBA 8888, whatever the display
// has. Other values, negative ones included, follow the display: RGBA and BGRA become RGBA 8888,
// 565 stays 565, and the remaining formats tried give an unknown format with 0 bytes per pixel.
TEST_F(SessionGeometryTest, FormatRule) {
    const struct {
        int prefFormat;
        PixelFormat display;
        int format;
        int bytesPerPixel;
        const PixelFormatDetail* layout;  // null: the record keeps what it held
        int prefFormatAfter;
    } kCases[] = {
            {1, PIXEL_FORMAT_RGBA_8888, SCREEN_FORMAT_RGB_565, 2, &kRgb565Layout, 1},
            {1, PIXEL_FORMAT_RGBX_8888, SCREEN_FORMAT_RGB_565, 2, &kRgb565Layout, 1},
            // A preferred 2 is served, and kept, as 3.
            {2, PIXEL_FORMAT_RGB_565, SCREEN_FORMAT_RGBA_8888, 4, &kRgba8888Layout, 3},
            {2, PIXEL_FORMAT_RGBX_8888, SCREEN_FORMAT_RGBA_8888, 4, &kRgba8888Layout, 3},
            {3, PIXEL_FORMAT_RGB_565, SCREEN_FORMAT_RGBA_8888, 4, &kRgba8888Layout, 3},
            {0, PIXEL_FORMAT_RGBA_8888, SCREEN_FORMAT_RGBA_8888, 4, &kRgba8888Layout, 0},
            {0, PIXEL_FORMAT_BGRA_8888, SCREEN_FORMAT_RGBA_8888, 4, &kRgba8888Layout, 0},
            {0, PIXEL_FORMAT_RGB_565, SCREEN_FORMAT_RGB_565, 2, &kRgb565Layout, 0},
            {4, PIXEL_FORMAT_RGB_565, SCREEN_FORMAT_RGB_565, 2, &kRgb565Layout, 4},
            {-1, PIXEL_FORMAT_BGRA_8888, SCREEN_FORMAT_RGBA_8888, 4, &kRgba8888Layout, -1},
            {INT_MIN, PIXEL_FORMAT_RGB_565, SCREEN_FORMAT_RGB_565, 2, &kRgb565Layout, INT_MIN},
            {0, PIXEL_FORMAT_RGBX_8888, SCREEN_FORMAT_UNKNOWN, 0, nullptr, 0},
            {0, PIXEL_FORMAT_RGB_888, SCREEN_FORMAT_UNKNOWN, 0, nullptr, 0},
            {4, PIXEL_FORMAT_UNKNOWN, SCREEN_FORMAT_UNKNOWN, 0, nullptr, 4},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("preferred " + std::to_string(c.prefFormat) + " on display format " +
                     std::to_string(c.display));
        composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_0, c.display});
        // A size of -1x-1 is refused in each case, which keeps the geometry at the fallback and
        // leaves the format as the one thing that varies.
        sp<RemoteDesktopService> service = requesting(-1, -1, c.prefFormat);
        RemoteDesktopServiceInspector inspector(service);
        Outputs out;
        PixelFormatDetail detail = untouchedDetail();
        ASSERT_TRUE(query(service, out, detail));
        EXPECT_EQ(c.format, out.format);
        EXPECT_EQ(c.bytesPerPixel, out.bytesPerPixel);
        const PixelFormatDetail layout = c.layout ? *c.layout : untouchedDetail();
        EXPECT_EQ(layout, inspector.pixelFormatDetail());
        EXPECT_EQ(c.prefFormatAfter, inspector.prefFormat());
        EXPECT_EQ(untouchedDetail(), detail) << "the layout goes to the service's own record";
        // The layout line comes last and is logged even when no layout was chosen; it then prints
        // the seeded values, starting with bpp = 1515870810, which is kUntouched in decimal.
        EXPECT_EQ(info(detailLine(layout)), log.lines().back());
    }
}

TEST_F(SessionGeometryTest, LogsEveryStepAtItsPriority) {
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_0, PIXEL_FORMAT_RGB_565});
    sp<RemoteDesktopService> service = requesting(-1, -1, 0);
    Outputs out;
    PixelFormatDetail detail;
    ASSERT_TRUE(query(service, out, detail));
    // Comparing the whole list fixes the order and rules out extra lines. The 4 in the third line
    // is the platform's number for PIXEL_FORMAT_RGB_565, the display's format, not the session
    // format that the query returns.
    EXPECT_EQ((std::vector<LogLine>{
                      info("RemoteDesktopService::getSurfFlinger_ScreenInfo() activeHwcId: 0"),
                      // A success report, at ERROR on purpose.
                      error("RemoteDesktopService::getSurfFlinger_ScreenInfo() updated from "
                            "surfaceComposer 0"),
                      info("RemoteDesktopService::getSurfFlinger_ScreenInfo() w = 720, h = 1280 "
                           "format = 4"),
                      info(kFallback),
                      info(detailLine(kRgb565Layout)),
              }),
              log.lines());
    // The display record is read with getDisplayInfo before updateDisplayInfo amends it, which is
    // why a failed update still leaves something to work with.
    EXPECT_EQ((std::vector<std::string>{"getActiveHwcId", "getBuiltInDisplay", "getDisplayInfo",
                                        "updateDisplayInfo"}),
              composer->callNames());
}

// The record stays as getDisplayInfo left it: portrait, RGBA, the status in the ERROR line.
TEST_F(SessionGeometryTest, FailedUpdateStillGivesAGeometry) {
    // The 565 format tells the two sources apart: had the update been applied, the result would be
    // 2 bytes per pixel instead of the 4 expected below.
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_90, PIXEL_FORMAT_RGB_565});
    composer->setStatus(Op::UpdateDisplayInfo, INVALID_OPERATION);
    sp<RemoteDesktopService> service = requesting(-1, -1, 0);
    Outputs out;
    PixelFormatDetail detail;
    ASSERT_TRUE(query(service, out, detail));
    EXPECT_EQ(720, out.width);
    EXPECT_EQ(1280, out.height);
    EXPECT_EQ(SCREEN_FORMAT_RGBA_8888, out.format);
    EXPECT_EQ(4, out.bytesPerPixel);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR,
                             "RemoteDesktopService::getSurfFlinger_ScreenInfo() updated from "
                             "surfaceComposer " +
                                     std::to_string(INVALID_OPERATION)));
}

// A preferred 2 makes an early rewrite of mPrefFormat visible.
TEST_F(SessionGeometryTest, FailedQueryWritesNothing) {
    const struct {
        const char* name;
        // Run after the service is built, so the failure hits the query and not the probe made
        // during construction.
        std::function<void(RecordingComposer&)> breakIt;
        std::vector<LogLine> log;
    } kCases[] = {
            {"composer missing",
             [](RecordingComposer&) { RecordingComposer::uninstall(); },
             {error("RemoteDesktopService::getSurfFlinger_ScreenInfo() failed to get "
                    "surfaceComposer")}},
            {"getDisplayInfo failing",
             [](RecordingComposer& c) { c.setStatus(Op::GetDisplayInfo, NO_INIT); },
             {info("RemoteDesktopService::getSurfFlinger_ScreenInfo() activeHwcId: 0"),
              error("RemoteDesktopService::getSurfFlinger_ScreenInfo() failed to read display "
                    "info : " +
                    std::to_string(NO_INIT))}},
            {"no such display",
             [](RecordingComposer& c) { c.setActiveHwcId(-3); },
             {info("RemoteDesktopService::getSurfFlinger_ScreenInfo() activeHwcId: -3"),
              error("RemoteDesktopService::getSurfFlinger_ScreenInfo() failed to read display "
                    "info : " +
                    std::to_string(BAD_VALUE))}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The first case unregisters the composer, so each round registers one again before a
        // service is constructed.
        composer = RecordingComposer::install();
        sp<RemoteDesktopService> service = requesting(360, 640, SCREEN_FORMAT_BGRA_8888);
        RemoteDesktopServiceInspector inspector(service);
        // Markers instead of the -1 that construction leaves, so that a write of any value, -1
        // included, would show.
        inspector.width() = kUntouched;
        inspector.height() = kUntouched;
        c.breakIt(*composer);
        Outputs out;
        PixelFormatDetail detail = untouchedDetail();

        EXPECT_FALSE(query(service, out, detail));

        EXPECT_EQ(kUntouched, out.width);
        EXPECT_EQ(kUntouched, out.height);
        EXPECT_EQ(kUntouched, out.bytesPerPixel);
        EXPECT_EQ(kUntouched, out.format);
        EXPECT_EQ(kUntouched, inspector.width());
        EXPECT_EQ(kUntouched, inspector.height());
        // A preference of 2 is stored as 3 by a query that succeeds. Finding 2 here shows that the
        // rewrite waits until the display has been read.
        EXPECT_EQ(SCREEN_FORMAT_BGRA_8888, inspector.prefFormat());
        EXPECT_EQ(untouchedDetail(), inspector.pixelFormatDetail());
        EXPECT_EQ(untouchedDetail(), detail);
        EXPECT_EQ(c.log, log.lines());
    }
}

}  // namespace
}  // namespace android::test
