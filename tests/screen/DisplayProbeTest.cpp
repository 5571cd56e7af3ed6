// The panel probe through the composer, and getDefaultScreenInfo through the binder interface.
#include <array>
#include <functional>

#include <binder/IServiceManager.h>
#include <binder/PermissionPolicy.h>

#include "ScreenTest.h"
#include "SimulatedProcess.h"

namespace android::test {
namespace {

using Op = RecordingComposer::Op;

// Drives the service's panel probe against a recording composer and checks the panel fields it
// stores, the composer calls it makes and the lines it logs. A test sets up the composer's
// display, runs the probe, then takes the stored fields out through an inspector as one Panel, so
// a single comparison covers size, depth, format and rotation together. The later fixture goes
// through binder instead: a simulated process with a granted permission asks for the four public
// values, and each such request probes again. Failure cases break the composer before or after the
// service exists, which decides whether zeros or earlier values are expected.
struct Panel {
    int width;
    int height;
    int bytesPerPixel;
    int format;
    bool rotated;
    bool operator==(const Panel& o) const {
        return width == o.width && height == o.height && bytesPerPixel == o.bytesPerPixel &&
               format == o.format && rotated == o.rotated;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Panel's namespace.
// Without it a failed comparison would dump raw bytes instead of text such as "1280x720 bpp 2
// format 1 rotated".
void PrintTo(const Panel& p, std::ostream* os) {
    *os << p.width << "x" << p.height << " bpp " << p.bytesPerPixel << " format " << p.format
        << (p.rotated ? " rotated" : "");
}

// The braces fill Panel by position, so the reads must follow the order in which its fields are
// declared. Swapping two of the ints would still compile.
Panel panelOf(RemoteDesktopServiceInspector inspector) {
    return {inspector.hwWidth(), inspector.hwHeight(), inspector.hwBytesPerPixel(),
            inspector.hwFormat(), inspector.hwRotated()};
}

// The inspector comes in by value, but its accessors return references, so these writes reach the
// service rather than a copy. FailedProbesWriteNothing depends on that to plant values before a
// probe.
void setPanel(RemoteDesktopServiceInspector inspector, const Panel& panel) {
    inspector.hwWidth() = panel.width;
    inspector.hwHeight() = panel.height;
    inspector.hwBytesPerPixel() = panel.bytesPerPixel;
    inspector.hwFormat() = panel.format;
    inspector.hwRotated() = panel.rotated;
}

// Builds the probe's second INFO line, character for character: there is a comma before "h" but
// none before "format". The arguments are the display record's own width, height and platform
// pixel format, not the swapped size or the SCREEN_FORMAT code that the panel fields hold.
std::string valuesLine(uint32_t w, uint32_t h, int format) {
    return "RemoteDesktopService::initHardwareScreenInfo() w = " + std::to_string(w) +
           ", h = " + std::to_string(h) + " format = " + std::to_string(format);
}

const std::string kActiveId0 = "RemoteDesktopService::initHardwareScreenInfo() activeHwcId: 0";

using DisplayProbeTest = ScreenTest;

// One service for all rows: a probe must set every panel field, not only those that change.
TEST_F(DisplayProbeTest, OrientationRule) {
    // Only 0 and 180 degrees keep the axes; every other value tested counts as rotated, even those
    // past the four named orientations. The extra rows tell this rule from similar ones: 4 and 6
    // are even, so a test for odd values would miss them, and 4 modulo 4 is 0, so a wrapped value
    // would wrongly come out as unrotated.
    const struct {
        uint8_t orientation;
        bool rotated;
    } kCases[] = {
            {DISPLAY_ORIENTATION_0, false},
            {DISPLAY_ORIENTATION_90, true},
            {DISPLAY_ORIENTATION_180, false},
            {DISPLAY_ORIENTATION_270, true},
            {4, true},
            {5, true},
            {6, true},
            {255, true},
    };
    sp<RemoteDesktopService> service = makeService();
    RemoteDesktopServiceInspector inspector(service);
    for (const auto& c : kCases) {
        // The cast makes the trace print a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(c.orientation));
        composer->setDisplay({720, 1280, c.orientation, PIXEL_FORMAT_RGBA_8888});
        // Lines pile up from row to row, and the comparison below is against the whole list, so
        // each row starts by emptying it.
        log.clear();
        service->initHardwareScreenInfo();
        // A rotated panel has its sides exchanged: the 720x1280 record is stored as 1280x720.
        // Depth and format do not depend on the orientation.
        const Panel expected = c.rotated ? Panel{1280, 720, 4, SCREEN_FORMAT_RGBA_8888, true}
                                         : Panel{720, 1280, 4, SCREEN_FORMAT_RGBA_8888, false};
        EXPECT_EQ(expected, panelOf(inspector));
        // The record's own axes, also for a rotated panel.
        EXPECT_EQ((std::vector<LogLine>{info(kActiveId0),
                                        info(valuesLine(720, 1280, PIXEL_FORMAT_RGBA_8888))}),
                  log.lines());
    }
}

// Three platform formats are recognised, and BGRA shares the code of RGBA. An unrecognised format
// still counts as a successful probe: the size is stored, with SCREEN_FORMAT_UNKNOWN and 0 bytes
// per pixel, even where the platform format has a known depth, as RGB_888 does.
TEST_F(DisplayProbeTest, DisplayFormats) {
    const struct {
        PixelFormat pixelFormat;
        int format;
        int bytesPerPixel;
    } kCases[] = {
            {PIXEL_FORMAT_RGBA_8888, SCREEN_FORMAT_RGBA_8888, 4},
            {PIXEL_FORMAT_RGBX_8888, SCREEN_FORMAT_UNKNOWN, 0},
            {PIXEL_FORMAT_RGB_888, SCREEN_FORMAT_UNKNOWN, 0},
            {PIXEL_FORMAT_RGB_565, SCREEN_FORMAT_RGB_565, 2},
            {PIXEL_FORMAT_BGRA_8888, SCREEN_FORMAT_RGBA_8888, 4},
            {PIXEL_FORMAT_RGBA_5551, SCREEN_FORMAT_UNKNOWN, 0},
            {PIXEL_FORMAT_RGBA_FP16, SCREEN_FORMAT_UNKNOWN, 0},
            {PIXEL_FORMAT_UNKNOWN, SCREEN_FORMAT_UNKNOWN, 0},
            {PIXEL_FORMAT_OPAQUE, SCREEN_FORMAT_UNKNOWN, 0},
    };
    sp<RemoteDesktopService> service = makeService();
    RemoteDesktopServiceInspector inspector(service);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pixelFormat);
        composer->setDisplay({1080, 1920, DISPLAY_ORIENTATION_0, c.pixelFormat});
        log.clear();
        service->initHardwareScreenInfo();
        EXPECT_EQ((Panel{1080, 1920, c.bytesPerPixel, c.format, false}), panelOf(inspector));
        // The log shows the platform format as the composer gave it, so an unrecognised one can
        // still be read there although the panel field says unknown.
        EXPECT_EQ(info(valuesLine(1080, 1920, c.pixelFormat)), log.lines().back());
    }
}

// The active display is the one asked about, and the record goes through both composer calls.
TEST_F(DisplayProbeTest, AsksAboutTheActiveDisplay) {
    // A display other than the default is chosen, because with id 0 a probe that ignored the
    // active id would pass as well.
    composer->setActiveHwcId(ISurfaceComposer::eDisplayIdHdmi);
    sp<RemoteDesktopService> service = makeService();
    service->initHardwareScreenInfo();
    // The exact list fixes the order, in which each step feeds the next: the id gives the token,
    // the token gives the record, and the record is then updated. It also shows that makeService()
    // adds no composer calls of its own.
    EXPECT_EQ((std::vector<std::string>{"getActiveHwcId", "getBuiltInDisplay", "getDisplayInfo",
                                        "updateDisplayInfo"}),
              composer->callNames());
    EXPECT_EQ(std::vector<int64_t>{ISurfaceComposer::eDisplayIdHdmi},
              composer->callsNamed("getBuiltInDisplay").at(0).args);
    EXPECT_EQ(composer->displayToken(ISurfaceComposer::eDisplayIdHdmi),
              composer->callsNamed("getDisplayInfo").at(0).display);
    EXPECT_EQ(info("RemoteDesktopService::initHardwareScreenInfo() activeHwcId: 1"),
              log.lines().at(0));
}

// Each failure leaves a panel that no probe could produce, exactly as it was.
TEST_F(DisplayProbeTest, FailedProbesWriteNothing) {
    // No two numbers are equal and the flag is true, so a field that is zeroed, overwritten or
    // mixed up with another shows in the comparison.
    const Panel earlier{11, 22, 33, 44, true};
    const struct {
        const char* name;
        // Runs after the service has been made and its panel planted, so the fault hits the
        // explicit probe and nothing before it.
        std::function<void(RecordingComposer&)> breakIt;
        // The whole expected log, which also shows how far the probe got: with no composer there
        // is no active id line, while the other two rows fail after it was written.
        std::vector<LogLine> log;
    } kCases[] = {
            {"composer missing",
             [](RecordingComposer&) { RecordingComposer::uninstall(); },
             {error("RemoteDesktopService::initHardwareScreenInfo() failed to get reference to "
                    "SurfaceComposer")}},
            {"getDisplayInfo failing",
             [](RecordingComposer& c) { c.setStatus(Op::GetDisplayInfo, NO_INIT); },
             {info(kActiveId0),
              error("RemoteDesktopService::initHardwareScreenInfo() failed to read display info "
                    ": " +
                    std::to_string(NO_INIT))}},
            // The token of an unknown id is null; the next step is the one that fails.
            {"no such display",
             [](RecordingComposer& c) { c.setActiveHwcId(7); },
             {info("RemoteDesktopService::initHardwareScreenInfo() activeHwcId: 7"),
              error("RemoteDesktopService::initHardwareScreenInfo() failed to read display info "
                    ": " +
                    std::to_string(BAD_VALUE))}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every row changes the composer or removes it, so each one needs a new one installed;
        // otherwise the fault of one row would carry over into the next.
        composer = RecordingComposer::install();
        sp<RemoteDesktopService> service = makeService();
        RemoteDesktopServiceInspector inspector(service);
        setPanel(inspector, earlier);
        // Uninstalling takes away the service's access, but the fixture's pointer still holds the
        // object, so its recorded calls can be read below.
        c.breakIt(*composer);
        service->initHardwareScreenInfo();
        EXPECT_EQ(earlier, panelOf(inspector));
        // There is no clear in this loop: the comparison relies on the log being empty once
        // makeService() has returned.
        EXPECT_EQ(c.log, log.lines());
        // A failed step ends the probe at once, so the update is not attempted on a record that
        // was not filled.
        EXPECT_EQ(0u, composer->callsNamed("updateDisplayInfo").size());
    }
}

// A failed update leaves the record as getDisplayInfo filled it: natural orientation, and the
// pixel format the record starts with. Its status is not logged.
TEST_F(DisplayProbeTest, FailedUpdateUsesTheStandardRecord) {
    // Chosen so that a working update would change every field: it would give 1280x720, 2 bytes,
    // RGB_565 and rotated. The expected 720x1280, 4 bytes, RGBA_8888 and unrotated can therefore
    // come only from the record before the update.
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_90, PIXEL_FORMAT_RGB_565});
    composer->setStatus(Op::UpdateDisplayInfo, INVALID_OPERATION);
    sp<RemoteDesktopService> service = makeService();
    RemoteDesktopServiceInspector inspector(service);
    service->initHardwareScreenInfo();
    EXPECT_EQ((Panel{720, 1280, 4, SCREEN_FORMAT_RGBA_8888, false}), panelOf(inspector));
    EXPECT_EQ((std::vector<LogLine>{info(kActiveId0),
                                    info(valuesLine(720, 1280, PIXEL_FORMAT_RGBA_8888))}),
              log.lines());
}

// Creates the service with new instead of makeService() and makes no probe call, so the fields can
// only have been filled by the constructor. The composer's display has to be set first for that
// reason.
TEST_F(DisplayProbeTest, ConstructionProbes) {
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_270, PIXEL_FORMAT_RGB_565});
    sp<RemoteDesktopService> service(new RemoteDesktopService);
    EXPECT_EQ((Panel{1280, 720, 2, SCREEN_FORMAT_RGB_565, true}),
              panelOf(RemoteDesktopServiceInspector(service)));
}

// getDefaultScreenInfo as a client sees it: through a proxy, from another process that holds
// one of the two permissions.
class DefaultScreenInfoTest : public ScreenTest {
  protected:
    // Lies in Android's range for app uids. The grant and the simulated process both use it, and
    // the two must agree for the calls to be let through.
    static constexpr uid_t kUid = 10123;

    // The base fixture comes first, and the permission is granted before the calling process
    // exists, so no call can be made without it.
    void SetUp() override {
        ScreenTest::SetUp();
        policy = PermissionPolicy::install();
        policy->grant(kUid, String16("android.permission.qor.MDM_REMOTE_CONTROL"));
        caller = SimulatedProcess::create(4321, kUid);
    }
    // Undoes SetUp in reverse: the process goes before the policy it was checked against, and the
    // "permission" entry is removed so that it does not stay registered for later tests.
    void TearDown() override {
        caller->kill();
        defaultServiceManager()->removeService(String16("permission"));
        ScreenTest::TearDown();
    }

    // Asks through a proxy in the calling process and returns width, height, bytes per pixel and
    // format, in that order. The array starts out as kUntouched, so an output that the call leaves
    // unwritten cannot be taken for a zero.
    std::array<int, 4> query(const sp<RemoteDesktopService>& service) {
        sp<IRemoteDesktopService> remote =
                interface_cast<IRemoteDesktopService>(caller->importBinder(service));
        std::array<int, 4> values = {kUntouched, kUntouched, kUntouched, kUntouched};
        remote->getDefaultScreenInfo(&values[0], &values[1], &values[2], &values[3]);
        return values;
    }

    sp<PermissionPolicy> policy;
    sp<SimulatedProcess> caller;
};

TEST_F(DefaultScreenInfoTest, ProbesAgainOnEveryCall) {
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_0, PIXEL_FORMAT_RGBA_8888});
    sp<RemoteDesktopService> service = makeService();
    EXPECT_EQ((std::array<int, 4>{720, 1280, 4, SCREEN_FORMAT_RGBA_8888}), query(service));
    // The display changes between two calls to the same service, so stored values from the first
    // call would show up as a wrong second answer.
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_90, PIXEL_FORMAT_RGB_565});
    EXPECT_EQ((std::array<int, 4>{1280, 720, 2, SCREEN_FORMAT_RGB_565}), query(service));
    // Two queries, two updates: one full probe per call, and none from makeService().
    EXPECT_EQ(2u, composer->callsNamed("updateDisplayInfo").size());
}

TEST_F(DefaultScreenInfoTest, UnreachableComposerGivesTheLastGoodProbe) {
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_90, PIXEL_FORMAT_RGB_565});
    sp<RemoteDesktopService> service = makeService();
    // An assertion, because the rest means nothing unless a good probe has stored values to fall
    // back on.
    ASSERT_EQ((std::array<int, 4>{1280, 720, 2, SCREEN_FORMAT_RGB_565}), query(service));
    RecordingComposer::uninstall();
    // Drops the lines of the good probe, leaving just the error of the second query.
    log.clear();
    EXPECT_EQ((std::array<int, 4>{1280, 720, 2, SCREEN_FORMAT_RGB_565}), query(service));
    EXPECT_TRUE(RemoteDesktopServiceInspector(service).hwRotated());
    EXPECT_EQ(std::vector<LogLine>{error("RemoteDesktopService::initHardwareScreenInfo() failed "
                                         "to get reference to SurfaceComposer")},
              log.lines());
}

TEST_F(DefaultScreenInfoTest, ZerosUntilAProbeSucceeds) {
    const struct {
        const char* name;
        std::function<void(RecordingComposer&)> breakIt;
    } kCases[] = {
            {"composer missing", [](RecordingComposer&) { RecordingComposer::uninstall(); }},
            {"getDisplayInfo failing",
             [](RecordingComposer& c) { c.setStatus(Op::GetDisplayInfo, UNKNOWN_ERROR); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        composer = RecordingComposer::install();
        // Breaks the composer before the service is made, unlike FailedProbesWriteNothing, so that
        // no probe has ever succeeded and the initial field values are what comes back.
        c.breakIt(*composer);
        sp<RemoteDesktopService> service = makeService();
        EXPECT_EQ((std::array<int, 4>{0, 0, 0, SCREEN_FORMAT_UNKNOWN}), query(service));
        // The host's own call reaches the object itself: the zeros are the service's, not
        // the defaults of a reply that the stub wrote.
        std::array<int, 4> own = {kUntouched, kUntouched, kUntouched, kUntouched};
        // For an object in the same process interface_cast returns the object itself, not a proxy,
        // so nothing is marshalled on this path.
        interface_cast<IRemoteDesktopService>(IInterface::asBinder(service))
                ->getDefaultScreenInfo(&own[0], &own[1], &own[2], &own[3]);
        EXPECT_EQ((std::array<int, 4>{0, 0, 0, SCREEN_FORMAT_UNKNOWN}), own);
        // Rotation is not among the four values the interface returns, so it has to be read
        // through the inspector.
        EXPECT_FALSE(RemoteDesktopServiceInspector(service).hwRotated());
    }
}

}  // namespace
}  // namespace android::test
