// Choosing the frame channel and sizing the shared frame buffer, seen through session starts.
#include <sys/stat.h>
#include <unistd.h>

#include <binder/MemoryHeapBase.h>

#include "SessionTest.h"

namespace android::test {

namespace {

// The trailing 0 is the update's status, here success, though the service logs the line at ERROR.
// The -19 in the next message is the status that the failing cases set on getDisplayInfo.
const std::string kGeometryUpdated =
        "RemoteDesktopService::getSurfFlinger_ScreenInfo() updated from surfaceComposer 0";
const std::string kGeometryFailed =
        "RemoteDesktopService::getSurfFlinger_ScreenInfo() failed to read display info : -19";
const std::string kSharedMemFailed = "RemoteDesktopService::getSharedMem_FD() failed";
const std::string kCannotOpen = "Cannot open framebuffer, check permission";
// Each channel has two messages: the plain one when it was the first choice, the one with "also"
// when the other channel had failed before it.
const std::string kFb0NotSupported =
        "RemoteDesktopService :: initFrameBufInfo() - FB0 not supported ";
const std::string kFb0AlsoNotSupported =
        "RemoteDesktopService :: initFrameBufInfo() - FB0 also not supported ";
const std::string kSfNotSupported =
        "RemoteDesktopService :: initFrameBufInfo() - Surface Flinger do not support Screen "
        "Capture";
const std::string kSfAlsoNotSupported =
        "RemoteDesktopService :: initFrameBufInfo() - Surface Flinger also do not support Screen "
        "Capture";
const std::string kInitFrameBufInfoFailed = "RemoteDesktopService::initFrameBufInfo failed";

// The line appears even in starts whose heap then fails. The sizes are ints: a display width of
// 0x80000010 is printed as -2147483632.
std::string bufferDimensions(int w, int h, int bpp) {
    return "RemoteDesktopService::getSharedMem_FD() : Buffer dimensions : w : h : bpp = " +
           std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(bpp);
}

// Two descriptors of one file have different numbers but the same inode, which is how a descriptor
// handed to the client is matched with the service's.
ino_t inodeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

enum class Device { Opens, Missing, Unopenable };
// How the shared frame buffer fares: made, its geometry query failing, or a heap of 0 bytes (an
// unknown display format), which the platform refuses to make.
enum class Heap { Made, GeometryFails, ZeroBytes };
// What mHeap holds afterwards: the heap it held before, a new heap of the frame's size, or the
// heap object that failed to be made.
enum class HeapAfter { Earlier, New, Failed };

// One start: what the device and the heap do, and what that has to leave behind. FD_TYPE_NONE as
// channel stands for a start that fails.
struct ChannelCase {
    const char* name;
    bool preferFB0;
    Device device;
    Heap heap;
    // The geometry line appears twice where shared memory is chosen: one query comes before the
    // buffer is sized, another follows once the heap is made.
    std::vector<LogLine> errors;
    FDType channel;
    HeapAfter heapAfter;
};

// GoogleTest finds this by overload and prints the case name in failure messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}

// The 2 is RGB 565, the format of the fixture's display unless a test replaces it. The 0 below is
// what an unknown format gives.
const std::string kBuffer565 = bufferDimensions(720, 1280, 2);
const std::string kBufferEmpty = bufferDimensions(720, 1280, 0);

// Each ERROR line of the start in order: the channel selection's own, those of the composer's
// geometry query (whose status line is always an ERROR) and the start's closing failure.
const ChannelCase kChannelCases[] = {
        {"FramebufferFirstDeviceOpens",
         true,
         Device::Opens,
         Heap::Made,
         {},
         FD_TYPE_FB0,
         HeapAfter::Earlier},
        {"FramebufferFirstDeviceFailsHeapMade",
         true,
         Device::Unopenable,
         Heap::Made,
         {error(kCannotOpen), error(kFb0NotSupported), error(kGeometryUpdated), error(kBuffer565),
          error(kGeometryUpdated)},
         FD_TYPE_SHARED_MEMORY,
         HeapAfter::New},
        {"FramebufferFirstBothFailGeometry",
         true,
         Device::Missing,
         Heap::GeometryFails,
         {error(kCannotOpen), error(kFb0NotSupported), error(kGeometryFailed),
          error(kSharedMemFailed), error(kSfAlsoNotSupported), error(kInitFrameBufInfoFailed)},
         FD_TYPE_NONE,
         HeapAfter::Earlier},
        {"FramebufferFirstBothFailEmptyHeap",
         true,
         Device::Missing,
         Heap::ZeroBytes,
         {error(kCannotOpen), error(kFb0NotSupported), error(kGeometryUpdated), error(kBufferEmpty),
          error(kSfAlsoNotSupported), error(kInitFrameBufInfoFailed)},
         FD_TYPE_NONE,
         HeapAfter::Failed},
        {"SharedMemoryFirstHeapMade",
         false,
         Device::Opens,
         Heap::Made,
         {error(kGeometryUpdated), error(kBuffer565), error(kGeometryUpdated)},
         FD_TYPE_SHARED_MEMORY,
         HeapAfter::New},
        {"SharedMemoryFirstHeapFailsDeviceOpens",
         false,
         Device::Opens,
         Heap::ZeroBytes,
         {error(kGeometryUpdated), error(kBufferEmpty), error(kSfNotSupported)},
         FD_TYPE_FB0,
         HeapAfter::Failed},
        {"SharedMemoryFirstBothFailEmptyHeap",
         false,
         Device::Missing,
         Heap::ZeroBytes,
         {error(kGeometryUpdated), error(kBufferEmpty), error(kSfNotSupported), error(kCannotOpen),
          error(kFb0AlsoNotSupported), error(kInitFrameBufInfoFailed)},
         FD_TYPE_NONE,
         HeapAfter::Failed},
        {"SharedMemoryFirstBothFailGeometry",
         false,
         Device::Unopenable,
         Heap::GeometryFails,
         {error(kGeometryFailed), error(kSharedMemFailed), error(kSfNotSupported),
          error(kCannotOpen), error(kFb0AlsoNotSupported), error(kInitFrameBufInfoFailed)},
         FD_TYPE_NONE,
         HeapAfter::Earlier},
};

class ChannelSelectionTest : public SessionTest,
                             public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelSelectionTest, MessagesOutcomeAndChannelFields) {
    const ChannelCase& c = GetParam();
    switch (c.device) {
        case Device::Opens:
            fb->setPresent(framebuffer565());
            break;
        case Device::Missing:
            fb->setMissing();
            break;
        case Device::Unopenable:
            fb->setUnopenable();
            break;
    }
    if (c.heap == Heap::ZeroBytes) {
        RecordingComposer::Display display;
        display.w = 720;
        display.h = 1280;
        // RGBX 8888 has no session format of its own when the request names none, so 0 bytes per
        // pixel and a heap of 720 x 1280 x 0 = 0 bytes follow.
        display.pixelFormat = PIXEL_FORMAT_RGBX_8888;
        composer->setDisplay(display);
    }
    // A heap left by an earlier session, to tell whether the selection replaced it.
    const sp<IMemoryHeap> earlier(new MemoryHeapBase(4096, 0, "earlier"));
    // Holding earlier in this scope also keeps its address in use, so a new heap cannot land on it
    // and be taken for the old one.
    fields->heap() = earlier;
    // Let the geometry query fail only now: the heap above stands for what was made before.
    if (c.heap == Heap::GeometryFails)
        composer->setStatus(RecordingComposer::Op::GetDisplayInfo, -19);

    const Client owner = connect(kOwnerPid, kOwnerUid);
    // 0x0 and an unknown format leave size and format to the display, so preferFB0 is the one part
    // of the request with an effect.
    const StartReply reply = start(owner, {0, 0, SCREEN_FORMAT_UNKNOWN, c.preferFB0});

    // The whole sequence is compared, so this also shows which channel was tried first and that a
    // success ended the search.
    EXPECT_EQ(errorLines(), c.errors);
    const bool expectRunning = c.channel != FD_TYPE_NONE;
    EXPECT_EQ(reply.running, expectRunning);
    EXPECT_EQ(fields->fdType(), c.channel);
    switch (c.channel) {
        case FD_TYPE_FB0:
            EXPECT_TRUE(fb->isNode(fields->fd()));
            EXPECT_TRUE(fb->isNode(reply.fd));
            break;
        case FD_TYPE_SHARED_MEMORY:
            ASSERT_NE(fields->heap(), nullptr);
            // The heap's own descriptor is stored, not a copy, so it is valid for as long as mHeap
            // holds the heap.
            EXPECT_EQ(fields->fd(), fields->heap()->getHeapID());
            EXPECT_EQ(inodeOf(reply.fd), inodeOf(fields->fd()));
            break;
        case FD_TYPE_NONE:
            EXPECT_EQ(fields->fd(), -1);
            EXPECT_EQ(reply.fd, kUntouched) << "a failed start hands back no descriptor";
            break;
    }
    if (expectRunning) {
        EXPECT_EQ(reply.fdType, c.channel);
    }

    switch (c.heapAfter) {
        case HeapAfter::Earlier:
            // Holds when the framebuffer was taken first or the geometry query failed before a
            // heap could be sized.
            EXPECT_EQ(fields->heap(), earlier);
            break;
        case HeapAfter::New:
            ASSERT_NE(fields->heap(), nullptr);
            EXPECT_NE(fields->heap(), earlier);
            EXPECT_EQ(fields->heap()->getSize(), 720u * 1280u * 2u);
            break;
        case HeapAfter::Failed:
            // A heap that could not be made is still an object: mHeap is not null, but its
            // descriptor is -1 and its size 0. A null check alone does not tell a usable heap.
            ASSERT_NE(fields->heap(), nullptr);
            EXPECT_NE(fields->heap(), earlier);
            EXPECT_EQ(fields->heap()->getHeapID(), -1);
            EXPECT_EQ(fields->heap()->getSize(), 0u);
            break;
    }
    expectInvariants();
}

// The names end up in the test names, where GoogleTest accepts letters, digits and underscores, so
// a case name must hold no spaces and be unique.
INSTANTIATE_TEST_SUITE_P(FailureTable, ChannelSelectionTest, ::testing::ValuesIn(kChannelCases),
                         [](const auto& info) { return std::string(info.param.name); });

using FrameChannelTest = SessionTest;

TEST_F(FrameChannelTest, ReadableDeviceFirstNeverQueriesComposer) {
    fb->setPresent(framebuffer565());
    const Client owner = connect(kOwnerPid, kOwnerUid);

    ASSERT_TRUE(start(owner, {720, 1280, SCREEN_FORMAT_RGB_565, true}).running);

    // Only the start itself reaches the composer: no geometry query, no heap.
    const std::vector<std::string> expected = {"getActiveHwcId", "getBuiltInDisplay",
                                               "startRemoteScreen"};
    EXPECT_EQ(composer->callNames(), expected);
    EXPECT_EQ(fields->heap(), nullptr);
    EXPECT_EQ(composer->callsNamed("startRemoteScreen").at(0).heap, nullptr);
}

TEST_F(FrameChannelTest, SharedMemoryFirstNeverOpensReachableDevice) {
    // An empty request prefers shared memory. The device would open if tried, so an empty list of
    // opens below shows that it was left alone and not that it failed.
    fb->setPresent(framebuffer565());
    const Client owner = connect(kOwnerPid, kOwnerUid);

    ASSERT_TRUE(start(owner, {}).running);

    EXPECT_EQ(fields->fdType(), FD_TYPE_SHARED_MEMORY);
    EXPECT_TRUE(fb->openFlags().empty());
}

// Display and request go in, the size of one frame comes out; the request may shrink the frame or
// change its pixel format, as long as its size fits the display.
struct HeapSizeCase {
    const char* name;
    uint32_t displayW, displayH;
    PixelFormat displayFormat;
    StartRequest request;
    int width, height, bytesPerPixel;
};

void PrintTo(const HeapSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class HeapSizeTest : public SessionTest, public ::testing::WithParamInterface<HeapSizeCase> {};

TEST_P(HeapSizeTest, HeapHoldsExactlyOneFrame) {
    const HeapSizeCase& c = GetParam();
    composer->setDisplay({c.displayW, c.displayH, DISPLAY_ORIENTATION_0, c.displayFormat});
    const Client owner = connect(kOwnerPid, kOwnerUid);

    const StartReply reply = start(owner, c.request);

    ASSERT_TRUE(reply.running);
    EXPECT_EQ(reply.width, c.width);
    EXPECT_EQ(reply.height, c.height);
    EXPECT_EQ(reply.bytesPerPixel, c.bytesPerPixel);
    EXPECT_TRUE(
            log.contains(ANDROID_LOG_ERROR, bufferDimensions(c.width, c.height, c.bytesPerPixel)));
    // The first factor is widened, so the product is computed in size_t. For 719 x 1279 x 2 it is
    // 1839202 bytes; rounded up to 4096-byte pages it would be 1843200.
    const size_t frame = size_t(c.width) * c.height * c.bytesPerPixel;
    ASSERT_NE(fields->heap(), nullptr);
    EXPECT_EQ(fields->heap()->getSize(), frame);
    struct stat st {};
    ASSERT_EQ(fstat(reply.fd, &st), 0);
    EXPECT_EQ(size_t(st.st_size), frame) << "what the client maps";
    // The cast holds because the service creates the heap in this process, so the interface
    // pointer is the MemoryHeapBase itself and not a proxy.
    EXPECT_STREQ(static_cast<MemoryHeapBase*>(fields->heap().get())->getName(),
                 "mdm-remote-screen");
    // Composer and client have to share one buffer: the heap passed on is the very object in
    // mHeap.
    EXPECT_EQ(composer->callsNamed("startRemoteScreen").at(0).heap, fields->heap());
}

// 719 x 1279 x 2 is no multiple of a page: a rounded heap would show.
INSTANTIATE_TEST_SUITE_P(
        Sizes, HeapSizeTest,
        ::testing::Values(
                HeapSizeCase{"Display565", 720, 1280, PIXEL_FORMAT_RGB_565, {}, 720, 1280, 2},
                HeapSizeCase{"PreferredSizeFits",
                             720,
                             1280,
                             PIXEL_FORMAT_RGBA_8888,
                             {719, 1279, SCREEN_FORMAT_RGB_565},
                             719,
                             1279,
                             2},
                HeapSizeCase{"PreferredSizeTooWide",
                             720,
                             1280,
                             PIXEL_FORMAT_RGBA_8888,
                             {721, 1279, SCREEN_FORMAT_UNKNOWN},
                             720,
                             1280,
                             4}),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameChannelTest, UnknownFormatAsksForEmptyHeap) {
    // The session knows no layout for RGB 888, so the size comes to 720 x 1280 x 0. The start
    // succeeds nonetheless because the device is there to fall back on.
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_0, PIXEL_FORMAT_RGB_888});
    fb->setPresent(framebuffer565());
    const Client owner = connect(kOwnerPid, kOwnerUid);

    ASSERT_TRUE(start(owner, {}).running);

    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, bufferDimensions(720, 1280, 0)));
    ASSERT_NE(fields->heap(), nullptr);
    EXPECT_EQ(fields->heap()->getSize(), 0u);
    EXPECT_EQ(fields->fdType(), FD_TYPE_FB0) << "an empty heap is no channel";
}

// A frame whose 32-bit product wraps would get a heap far smaller than what the composer writes.
struct OversizeCase {
    const char* name;
    uint32_t w, h;
    int bytesPerPixel;
};

void PrintTo(const OversizeCase& c, std::ostream* os) {
    *os << c.name;
}

class OversizedFrameTest : public SessionTest,
                           public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(OversizedFrameTest, IsFailedHeap) {
    const OversizeCase& c = GetParam();
    // The request below names no format, so the bytes per pixel have to come from the display's.
    composer->setDisplay({c.w, c.h, DISPLAY_ORIENTATION_0,
                          c.bytesPerPixel == 4 ? PIXEL_FORMAT_RGBA_8888 : PIXEL_FORMAT_RGB_565});
    const Client owner = connect(kOwnerPid, kOwnerUid);
    fields->heap() = new MemoryHeapBase(4096, 0, "earlier");

    EXPECT_FALSE(start(owner, {}).running);

    // The messages match those of a failed heap: the start goes on to the device, which this
    // fixture does not provide by default, and fails there too.
    const std::vector<LogLine> expected = {
            error(kGeometryUpdated),
            error(bufferDimensions(int(c.w), int(c.h), c.bytesPerPixel)),
            error(kSfNotSupported),
            error(kCannotOpen),
            error(kFb0AlsoNotSupported),
            error(kInitFrameBufInfoFailed)};
    EXPECT_EQ(errorLines(), expected);
    // Unlike a 0-byte request, which leaves a failed heap object behind, an oversized frame ends
    // with mHeap null.
    EXPECT_EQ(fields->heap(), nullptr) << "the earlier heap goes, and no heap takes its place";
    EXPECT_EQ(fields->fd(), -1);
    EXPECT_EQ(fields->fdType(), FD_TYPE_NONE);
}

INSTANTIATE_TEST_SUITE_P(Products, OversizedFrameTest,
                         ::testing::Values(
                                 // 65537 x 65536 x 4 wraps to 262144 bytes in 32 bits.
                                 OversizeCase{"WrapsToSmallHeap", 65537, 65536, 4},
                                 // 2^31 bytes: one past what a 32-bit size holds.
                                 OversizeCase{"OneByteTooLarge", 32768, 16384, 4},
                                 // A width past 2^31 reads back as a negative int.
                                 OversizeCase{"NegativeWidth", 0x80000010u, 16, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameChannelTest, SecondStartReleasesFirstHeapBeforeMakingNext) {
    const Client owner = connect(kOwnerPid, kOwnerUid);
    // A start that the composer refuses keeps its heap in mHeap, and runs no session.
    composer->setStatus(RecordingComposer::Op::StartRemoteScreen, -1);
    ASSERT_FALSE(start(owner, {}).running);
    composer->setStatus(RecordingComposer::Op::StartRemoteScreen, OK);
    // Weak, so that watching the first heap does not keep it alive and spoil the check.
    const wp<IMemoryHeap> first = fields->heap();
    const int firstFd = fields->heap()->getHeapID();
    composer->clearCalls();  // its record of the start holds the heap too

    // Fill every free descriptor number below the first heap's, and leave the next one above it
    // free: the kernel hands out the lowest free number, so the next heap gets the first heap's
    // number only if that heap was closed before the next one was made.
    std::vector<base::unique_fd> fillers;
    base::unique_fd spare;
    // dup() returns the lowest free number. If the first heap has 40 and 37 and 38 are free, those
    // two are filled, and the next dup() gets a number above 40, which ends the loop.
    while ((spare = base::unique_fd(dup(STDERR_FILENO))).get() < firstFd) {
        fillers.push_back(std::move(spare));
    }
    spare.reset();

    ASSERT_TRUE(start(owner, {}).running);

    EXPECT_EQ(first.promote(), nullptr);
    EXPECT_EQ(fields->heap()->getHeapID(), firstFd);
}

}  // namespace

}  // namespace android::test
