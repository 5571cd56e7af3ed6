// Opening a session: one at a time, the request, the channel's geometry, the owner, the reports to
// Java and the composer's start, and what every failure leaves behind.
#include <unistd.h>

#include <binder/MemoryHeapBase.h>

#include "SessionTest.h"

namespace android::test {

namespace {

// Starts sessions on a service object and checks what shows on each side: the caller's outputs,
// the log, the composer's recorded call, the reports to Java and the service's own fields. A test
// sets up the fake display or framebuffer, starts through a client's proxy or directly as the
// host, then compares. Expected log lines are built from the strings and helpers at the top and
// matched whole. Failures are injected through the fakes, and some tests carry what one start
// leaves into the next.
const std::string kStartBegin = "RemoteDesktopService::startRemoteScreen - start";
const std::string kAlreadyRunning =
        "RemoteDesktopService::startRemoteScreen - RemoteDeskop is already running...Only one "
        "session allowed....Another Session can not be started....";
const std::string kSwapping =
        "RemoteDesktopService::startRemoteScreen : Swapping preferred height/width for rotated "
        "display";
const std::string kSurfaceFlingerSelected =
        "RemoteDesktopService : Surface Flinger Selected to capture screens";
const std::string kFb0Selected = "RemoteDesktopService : FB0 Selected to capture screens";
const std::string kScreenInfoFailed = "RemoteDesktopService::get ScreenInfo failed";
const std::string kActiveHwcId = "RemoteDesktopService::_startRemoteScreen activeHwcId: 0";
const std::string kNoComposer =
        "RemoteDesktopService::_startRemoteScreen - cannot get surfaceflinger";
const std::string kComposerRefused =
        "RemoteDesktopService::_startRemoteScreen - fail to startRemoteScreen.";
const std::string kStartFailed =
        "RemoteDesktopService::startRemoteScreen SurfaceFlinger Start Failed";
const std::string kStartEnd = "RemoteDesktopService::startRemoteScreen - end";

// Logged after any swap for a rotated display, so callers pass the swapped size. The format is the
// service's own number, here 0 for SCREEN_FORMAT_UNKNOWN and 3 for SCREEN_FORMAT_RGBA_8888.
std::string prefLine(int w, int h, int format) {
    return "RemoteDesktopService::startRemoteScreen() - mPrefW = " + std::to_string(w) +
           ", mPrefH = " + std::to_string(h) + " mPrefFormat = " + std::to_string(format);
}

// The values the session runs with, not the request: finalValues(720, 1280, 1, 2) is 720x1280 in
// SCREEN_FORMAT_RGB_565, number 1, at 2 bytes per pixel.
std::string finalValues(int w, int h, int format, int bpp) {
    return "Final values w = " + std::to_string(w) + ", h = " + std::to_string(h) +
           ", PixelFormat = " + std::to_string(format) + ", bpp = " + std::to_string(bpp);
}

// The integer arguments of the composer's startRemoteScreen: width, height, platform pixel
// format, shared-memory flag, composerFlag.
std::vector<int64_t> composerStartArgs(const sp<RecordingComposer>& composer) {
    // Takes the latest start, so earlier ones need not be cleared. With none recorded the result
    // is empty, which makes a comparison fail instead of reading past the end.
    const auto starts = composer->callsNamed("startRemoteScreen");
    return starts.empty() ? std::vector<int64_t>{} : starts.back().args;
}

using SessionStartTest = SessionTest;

TEST_F(SessionStartTest, StartRunsSessionAndReportsOwner) {
    const Client owner = connect(kOwnerPid, kOwnerUid);

    // Without preferences the size and format come from the display that SetUp configures,
    // 720x1280 in RGB 565, hence 2 bytes per pixel.
    const StartReply reply = start(owner, {0, 0, SCREEN_FORMAT_UNKNOWN, false, true});

    ASSERT_TRUE(reply.running);
    EXPECT_EQ(reply.width, 720);
    EXPECT_EQ(reply.height, 1280);
    EXPECT_EQ(reply.bytesPerPixel, 2);
    EXPECT_EQ(reply.format, SCREEN_FORMAT_RGB_565);
    EXPECT_EQ(reply.detail, kRgb565Layout);
    EXPECT_EQ(reply.fdType, FD_TYPE_SHARED_MEMORY);
    EXPECT_EQ(javaReports(), std::vector<std::string>{dimensions(720, 1280, int(kOwnerUid))});
    // The format is the platform's constant here. The trailing ones are the shared-memory flag,
    // set because preferFB0 is false, and the request's composerFlag.
    EXPECT_EQ(composerStartArgs(composer),
              (std::vector<int64_t>{720, 1280, PIXEL_FORMAT_RGB_565, 1, 1}));
    const auto call = composer->callsNamed("startRemoteScreen").at(0);
    EXPECT_EQ(call.display, composer->displayToken(0));
    EXPECT_EQ(call.heap, fields->heap());
    const std::vector<LogLine> tail = {info(finalValues(720, 1280, 1, 2)), info(kActiveHwcId),
                                       info(kStartEnd)};
    // Comparing from the final values to the end also shows that nothing else, such as an error,
    // is logged after them.
    EXPECT_EQ(serviceLinesFrom(tail[0].text), tail);
    EXPECT_TRUE(fields->sessionRunning());
    EXPECT_EQ(fields->uid(), int32_t(kOwnerUid));
    EXPECT_EQ(fields->listener(), nullptr);
}

TEST_F(SessionStartTest, OneSessionAtATimeAlsoForOwner) {
    const Client owner = connect(kOwnerPid, kOwnerUid);
    const Client other = connect(kOtherPid, kOtherUid);
    ASSERT_TRUE(start(owner, {}).running);
    const SessionFields running = fieldsNow();

    for (const Client* caller : {&owner, &other}) {
        SCOPED_TRACE(caller == &owner ? "owner" : "other caller");
        forget();

        // Size, format and preferFB0 all differ from the running session's request, so if the
        // request were stored before the refusal, fieldsNow() would show it.
        const StartReply reply = start(*caller, {640, 480, SCREEN_FORMAT_RGBA_8888, true});

        EXPECT_FALSE(reply.running);
        EXPECT_EQ(reply.fd, kUntouched);
        EXPECT_EQ(serviceLines(),
                  (std::vector<LogLine>{info(kStartBegin), error(kAlreadyRunning)}));
        EXPECT_EQ(fieldsNow(), running);
        EXPECT_TRUE(composer->calls().empty());
        EXPECT_TRUE(javaReports().empty());
    }
}

struct RotationCase {
    uint8_t orientation;
    bool swapped;
};

class RotationTest : public SessionTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTest, RotatedDisplaySwapsPreferredSize) {
    composer->setDisplay({1080, 1920, GetParam().orientation, PIXEL_FORMAT_RGBA_8888});
    // The service probes the display when it is built, so the one from SetUp would not know this
    // orientation. The client must connect afterwards, because its proxy belongs to the service
    // object that exists at that moment.
    makeService();
    const Client owner = connect(kOwnerPid, kOwnerUid);

    const StartReply reply = start(owner, {1080, 720, SCREEN_FORMAT_RGBA_8888});

    ASSERT_TRUE(reply.running);
    const std::vector<LogLine> lines = serviceLines();
    std::vector<LogLine> head = {info(kStartBegin)};
    if (GetParam().swapped) {
        head.push_back(info(kSwapping));
        head.push_back(info(prefLine(720, 1080, 3)));
    } else {
        head.push_back(info(prefLine(1080, 720, 3)));
    }
    ASSERT_GE(lines.size(), head.size());
    // Only the opening lines matter here: the swap message stands before the preferences, and is
    // absent when nothing is swapped.
    EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + long(head.size())), head);
    EXPECT_EQ(reply.width, GetParam().swapped ? 720 : 1080);
    EXPECT_EQ(reply.height, GetParam().swapped ? 1080 : 720);
}

// Only quarter turns swap: 1080x720 becomes 720x1080 at 90 degrees, but at 180 width and height
// lie along the same axes as at 0.
INSTANTIATE_TEST_SUITE_P(Orientations, RotationTest,
                         ::testing::Values(RotationCase{DISPLAY_ORIENTATION_0, false},
                                           RotationCase{DISPLAY_ORIENTATION_90, true},
                                           RotationCase{DISPLAY_ORIENTATION_180, false},
                                           RotationCase{DISPLAY_ORIENTATION_270, true}));

// The device dictates size and format, so a 720x1280 RGBA request yields 800x480 RGB 565. The
// composer still receives whatever heap the service holds, although the shared-memory flag is 0.
TEST_F(SessionStartTest, FramebufferPathIgnoresPreferencesAndPassesHeldHeap) {
    fb->setPresent(framebuffer565(800, 480));
    const Client owner = connect(kOwnerPid, kOwnerUid);
    // A heap left by a start that the composer refused stays in mHeap for the next start.
    composer->setStatus(RecordingComposer::Op::StartRemoteScreen, -1);
    ASSERT_FALSE(start(owner, {}).running);
    composer->setStatus(RecordingComposer::Op::StartRemoteScreen, OK);
    // The strong pointer keeps this heap alive, so its address cannot be reused by another heap
    // and the comparison below stays meaningful.
    const sp<IMemoryHeap> leftover = fields->heap();
    ASSERT_NE(leftover, nullptr);
    // Clears the refused call, so that the first recorded start below is the second one made.
    forget();

    const StartReply reply = start(owner, {720, 1280, SCREEN_FORMAT_RGBA_8888, true, true});

    ASSERT_TRUE(reply.running);
    EXPECT_EQ(reply.width, 800);
    EXPECT_EQ(reply.height, 480);
    EXPECT_EQ(reply.bytesPerPixel, 2);
    EXPECT_EQ(reply.format, SCREEN_FORMAT_RGB_565);
    EXPECT_EQ(reply.detail, (PixelFormatDetail{2, 11, 5, 5, 5, 0, 5, 15, 1}))
            << "the device's own layout";
    EXPECT_EQ(reply.fdType, FD_TYPE_FB0);
    EXPECT_TRUE(fb->isNode(reply.fd));
    EXPECT_EQ(composerStartArgs(composer),
              (std::vector<int64_t>{800, 480, PIXEL_FORMAT_RGB_565, 0, 1}));
    EXPECT_EQ(composer->callsNamed("startRemoteScreen").at(0).heap, leftover);
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, kFb0Selected));
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, finalValues(800, 480, 1, 2)));
    EXPECT_EQ(fields->prefW(), 720) << "the request is kept as made";
    EXPECT_EQ(fields->prefFormat(), SCREEN_FORMAT_RGBA_8888);
}

// var is used only when framebuffer is true. format is the service's number given to the caller,
// composerFormat the platform constant handed to the composer; the two can name different layouts,
// as in the BGRA case.
struct FormatCase {
    const char* name;
    bool framebuffer;
    fb_var_screeninfo var;
    int prefFormat;
    int bytesPerPixel;
    int format;
    PixelFormat composerFormat;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFormatTest : public SessionTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(StartFormatTest, ComposerGetsPlatformFormatOfSession) {
    const FormatCase& c = GetParam();
    if (c.framebuffer) fb->setPresent(c.var);
    const Client owner = connect(kOwnerPid, kOwnerUid);

    const StartReply reply = start(owner, {0, 0, c.prefFormat, c.framebuffer});

    ASSERT_TRUE(reply.running);
    EXPECT_EQ(reply.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(reply.format, c.format);
    const std::vector<int64_t> args = composerStartArgs(composer);
    // Stops the test before args[2] and args[3] are read from an empty vector when the composer
    // got no start.
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[2], c.composerFormat);
    EXPECT_EQ(args[3], c.framebuffer ? 0 : 1) << "shared-memory flag";
    if (c.framebuffer) {
        // The expected layout comes from the case's own screen info: 24 bits shifted right by 3
        // are 3 bytes. The casts are needed because braces reject narrowing from unsigned fields
        // to int.
        const PixelFormatDetail device{
                int(c.var.bits_per_pixel >> 3), int(c.var.red.offset),    int(c.var.red.length),
                int(c.var.green.offset),        int(c.var.green.length),  int(c.var.blue.offset),
                int(c.var.blue.length),         int(c.var.transp.offset), int(c.var.transp.length)};
        EXPECT_EQ(reply.detail, device);
    }
}

// The 24-bit device has no matching session format, so both formats are unknown whatever was
// preferred. At 32 bits, red at bit 16 is reported as BGRA yet goes to the composer as RGBA, while
// red at bit 0 gives unknown. Over shared memory a preferred BGRA becomes RGBA, and no preference
// takes the display's RGB 565.
INSTANTIATE_TEST_SUITE_P(
        Formats, StartFormatTest,
        ::testing::Values(
                FormatCase{
                        "Framebuffer24Bit", true,
                        FakeFramebuffer::screenInfo(640, 480, 24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}),
                        SCREEN_FORMAT_RGB_565, 3, SCREEN_FORMAT_UNKNOWN, PIXEL_FORMAT_UNKNOWN},
                FormatCase{"FramebufferBgra", true,
                           FakeFramebuffer::screenInfo(640, 480, 32, {16, 8, 0}, {8, 8, 0},
                                                       {0, 8, 0}, {24, 8, 0}),
                           SCREEN_FORMAT_UNKNOWN, 4, SCREEN_FORMAT_BGRA_8888,
                           PIXEL_FORMAT_RGBA_8888},
                FormatCase{"FramebufferRedAtBitZero", true,
                           FakeFramebuffer::screenInfo(640, 480, 32, {0, 8, 0}, {8, 8, 0},
                                                       {16, 8, 0}, {24, 8, 0}),
                           SCREEN_FORMAT_UNKNOWN, 4, SCREEN_FORMAT_UNKNOWN, PIXEL_FORMAT_UNKNOWN},
                FormatCase{"Framebuffer565", true, framebuffer565(), SCREEN_FORMAT_UNKNOWN, 2,
                           SCREEN_FORMAT_RGB_565, PIXEL_FORMAT_RGB_565},
                FormatCase{"SharedMemoryPreferredBgraServedAsRgba",
                           false,
                           {},
                           SCREEN_FORMAT_BGRA_8888,
                           4,
                           SCREEN_FORMAT_RGBA_8888,
                           PIXEL_FORMAT_RGBA_8888},
                FormatCase{"SharedMemoryDisplay565",
                           false,
                           {},
                           SCREEN_FORMAT_UNKNOWN,
                           2,
                           SCREEN_FORMAT_RGB_565,
                           PIXEL_FORMAT_RGB_565}),
        [](const auto& info) { return std::string(info.param.name); });

// The failures of a start that passed the session test, each with the lines from its first own
// message on, its reports to Java, and the channel it leaves in the service.
enum class Failure { SecondGeometryQuery, ScreenInfoRead, NoComposer, ComposerRefuses };

// from is the text of the first line to compare, lines everything from there to the end.
// reportsSession is true when the start fails after Java was told of the session, so that a second
// report must take it back.
struct StartFailureCase {
    const char* name;
    Failure failure;
    bool preferFB0;
    std::string from;
    std::vector<LogLine> lines;
    bool reportsSession;
    FDType channel;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFailureTest : public SessionTest,
                         public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, LogsReportsAndLeavesNoOwner) {
    const StartFailureCase& c = GetParam();
    // The node is present in every case, so preferFB0 alone decides which channel is taken.
    fb->setPresent(framebuffer565(800, 480));
    const Client owner = connect(kOwnerPid, kOwnerUid);
    // Lives outside the switch because it must still be in place during start(). It is dropped
    // before the retry, where the same log line would set the error status again.
    std::unique_ptr<OnLogLine> trigger;
    switch (c.failure) {
        case Failure::SecondGeometryQuery:
            // The first query sizes the heap; the second, for the session's values, fails.
            trigger = std::make_unique<OnLogLine>(
                    "RemoteDesktopService::getSharedMem_FD() : Buffer dimensions",
                    [this] { composer->setStatus(RecordingComposer::Op::GetDisplayInfo, -19); });
            break;
        case Failure::ScreenInfoRead:
            fb->failVScreenInfoRead(1);
            break;
        case Failure::NoComposer:
            // This case prefers the framebuffer because its geometry comes from the device. Over
            // shared memory the missing composer would already stop the start at the display
            // query, before any report to Java.
            RecordingComposer::uninstall();
            break;
        case Failure::ComposerRefuses:
            composer->setStatus(RecordingComposer::Op::StartRemoteScreen, -1);
            break;
    }

    const StartReply reply = start(owner, {0, 0, SCREEN_FORMAT_UNKNOWN, c.preferFB0});

    EXPECT_FALSE(reply.running);
    // Through the proxy a failed start leaves the caller's outputs alone, even when the service
    // had already written them; ComposerRefusalAsHostLeavesOutputsWritten shows such a refusal
    // without the proxy in between.
    EXPECT_EQ(reply.fd, kUntouched);
    const std::vector<LogLine> lines = serviceLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], info(kStartBegin));
    EXPECT_EQ(lines[1], info(prefLine(0, 0, 0)));
    EXPECT_EQ(serviceLinesFrom(c.from), c.lines);
    const int width = c.preferFB0 ? 800 : 720;
    const int height = c.preferFB0 ? 480 : 1280;
    // Java hears of the session before the composer is asked, so a refusal is followed by a second
    // report with size 0x0 and uid -1. Failures while reading the geometry come earlier and report
    // nothing.
    const std::vector<std::string> reports =
            c.reportsSession ? std::vector<std::string>{dimensions(width, height, int(kOwnerUid)),
                                                        dimensions(0, 0, -1)}
                             : std::vector<std::string>{};
    EXPECT_EQ(javaReports(), reports);
    EXPECT_FALSE(fields->sessionRunning());
    EXPECT_EQ(fields->uid(), -1);
    EXPECT_EQ(fields->fdType(), c.channel) << "the chosen channel stays";
    if (c.channel == FD_TYPE_FB0) {
        EXPECT_TRUE(fb->isNode(fields->fd()));
    }

    // No session runs: a stop finds nothing to stop, and a new start is accepted.
    trigger.reset();
    if (c.failure == Failure::NoComposer) {
        composer = RecordingComposer::install();
        composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_0, PIXEL_FORMAT_RGB_565});
    }
    // Undoes the injected statuses in every case alike. The framebuffer read failure is not reset,
    // as the new start is expected to get past it.
    composer->setStatus(RecordingComposer::Op::GetDisplayInfo, OK);
    composer->setStatus(RecordingComposer::Op::StartRemoteScreen, OK);
    log.clear();
    // Called on the object by the hosting process, so the refusal comes from the missing session
    // and not from a permission check.
    service->stopRemoteScreen();
    EXPECT_EQ(serviceLines(),
              (std::vector<LogLine>{info("RemoteDesktopService::stopRemoteScreen - start"),
                                    error("RemoteDesktopService::stopRemoteScreen Error - Remote "
                                          "Screen Session is not running")}));
    EXPECT_TRUE(start(owner, {0, 0, SCREEN_FORMAT_UNKNOWN, c.preferFB0}).running);
    expectInvariants();
}

// Must stay below the strings it copies: objects in one file are initialised in order of
// definition. The cases follow the order of a start: geometry, composer lookup, composer's answer.
// The -19 is the status that the trigger sets.
const StartFailureCase kStartFailureCases[] = {
        StartFailureCase{"ComposerGeometryFails",
                         Failure::SecondGeometryQuery,
                         false,
                         kSurfaceFlingerSelected,
                         {info(kSurfaceFlingerSelected),
                          info("RemoteDesktopService::getSurfFlinger_ScreenInfo() activeHwcId: 0"),
                          error("RemoteDesktopService::getSurfFlinger_ScreenInfo() failed to read "
                                "display info : -19"),
                          error(kScreenInfoFailed)},
                         false,
                         FD_TYPE_SHARED_MEMORY},
        StartFailureCase{
                "ScreenInfoReadFails",
                Failure::ScreenInfoRead,
                true,
                kFb0Selected,
                {info(kFb0Selected), error("Failed FBIOGET_VSCREENINFO"), error(kScreenInfoFailed)},
                false,
                FD_TYPE_FB0},
        StartFailureCase{
                "NoComposerAtStart",
                Failure::NoComposer,
                true,
                finalValues(800, 480, 1, 2),
                {info(finalValues(800, 480, 1, 2)), error(kNoComposer), error(kStartFailed)},
                true,
                FD_TYPE_FB0},
        StartFailureCase{"ComposerRefusesStart",
                         Failure::ComposerRefuses,
                         false,
                         finalValues(720, 1280, 1, 2),
                         {info(finalValues(720, 1280, 1, 2)), info(kActiveHwcId),
                          error(kComposerRefused), error(kStartFailed)},
                         true,
                         FD_TYPE_SHARED_MEMORY}};

// The name becomes part of the test's name, so it must be unique in the table and made of ASCII
// letters and digits.
INSTANTIATE_TEST_SUITE_P(FailureTable, StartFailureTest, ::testing::ValuesIn(kStartFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a proxy the service writes straight into reply, which shows how far the start got: the
// outputs are filled before the composer is asked, and a refusal does not reset them.
TEST_F(SessionStartTest, ComposerRefusalAsHostLeavesOutputsWritten) {
    composer->setStatus(RecordingComposer::Op::StartRemoteScreen, -1);

    const StartReply reply = startAsHost({});

    EXPECT_FALSE(reply.running);
    EXPECT_EQ(reply.width, 720);
    EXPECT_EQ(reply.height, 1280);
    EXPECT_EQ(reply.bytesPerPixel, 2);
    EXPECT_EQ(reply.format, SCREEN_FORMAT_RGB_565);
    EXPECT_EQ(reply.detail, kRgb565Layout);
    // The host gets the service's own descriptor, not a duplicate, and must not close it.
    EXPECT_EQ(reply.fd, fields->fd());
    EXPECT_EQ(reply.fdType, FD_TYPE_SHARED_MEMORY);
    EXPECT_EQ(javaReports(), (std::vector<std::string>{dimensions(720, 1280, int(getuid())),
                                                       dimensions(0, 0, -1)}));
    EXPECT_EQ(fields->uid(), -1);
    EXPECT_FALSE(fields->sessionRunning());
    EXPECT_EQ(fields->listener(), nullptr);
}

// The display query fails from the first call on, so the heap cannot be sized and no channel comes
// about.
TEST_F(SessionStartTest, NoChannelWritesNoOutput) {
    composer->setStatus(RecordingComposer::Op::GetDisplayInfo, -19);
    fields->fd() = 77;  // what an earlier shared-memory start could have left
    fields->fdType() = FD_TYPE_SHARED_MEMORY;

    const StartReply reply = startAsHost({});

    EXPECT_FALSE(reply.running);
    EXPECT_EQ(reply.width, kUntouched);
    EXPECT_EQ(reply.detail.bpp, kUntouched);
    EXPECT_EQ(reply.fd, kUntouched);
    EXPECT_EQ(reply.fdType, static_cast<FDType>(kUntouched));
    // The planted 77 and its type are wiped, so an older channel does not pass for the current one
    // after a failed setup.
    EXPECT_EQ(fields->fd(), -1);
    EXPECT_EQ(fields->fdType(), FD_TYPE_NONE);
}

// The channel is set up before the session's geometry is read, so its two outputs are written
// while size, format and layout keep kUntouched.
TEST_F(SessionStartTest, NoGeometryWritesOnlyChannelOutputs) {
    fb->setPresent(framebuffer565());
    fb->failVScreenInfoRead(1);

    const StartReply reply = startAsHost({0, 0, SCREEN_FORMAT_UNKNOWN, true});

    EXPECT_FALSE(reply.running);
    EXPECT_EQ(reply.fd, fields->fd());
    EXPECT_TRUE(fb->isNode(reply.fd));
    EXPECT_EQ(reply.fdType, FD_TYPE_FB0);
    EXPECT_EQ(reply.width, kUntouched);
    EXPECT_EQ(reply.height, kUntouched);
    EXPECT_EQ(reply.bytesPerPixel, kUntouched);
    EXPECT_EQ(reply.format, kUntouched);
    EXPECT_EQ(reply.detail.bpp, kUntouched);
}

// A refused framebuffer start leaves its descriptor in the service; the next start asks for shared
// memory and has to replace and close it.
TEST_F(SessionStartTest, StaleFramebufferStaysChannelUntilReplaced) {
    fb->setPresent(framebuffer565());
    composer->setStatus(RecordingComposer::Op::StartRemoteScreen, -1);
    const StartReply refused = startAsHost({0, 0, SCREEN_FORMAT_UNKNOWN, true});
    ASSERT_FALSE(refused.running);
    ASSERT_EQ(fields->fdType(), FD_TYPE_FB0);
    const int staleFd = fields->fd();
    composer->setStatus(RecordingComposer::Op::StartRemoteScreen, 0);
    // The count is taken here because the refused start may already have read the screen info.
    const int readsBefore = fb->vscreenInfoReads();

    const StartReply reply = startAsHost({});

    ASSERT_TRUE(reply.running);
    EXPECT_EQ(reply.fdType, FD_TYPE_SHARED_MEMORY);
    // The heap's geometry query still saw the framebuffer as the channel and read its layout;
    // the session's own query then gave the composer's fixed one.
    EXPECT_EQ(fb->vscreenInfoReads(), readsBefore + 1);
    // Green has 6 bits and transparency none, as in the table; the device's layout, with 5 and 1,
    // would not match.
    EXPECT_EQ(reply.detail, kRgb565Layout);
    EXPECT_FALSE(fb->isNode(staleFd)) << "the replaced framebuffer descriptor was not closed";
}

}  // namespace

}  // namespace android::test
