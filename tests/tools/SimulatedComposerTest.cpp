/*
 * Drives SimulatedComposer through the life of a remote screen session: start it on a shared heap,
 * set a listener, request frames or let them run, and stop. Frames are announced from the
 * composer's own thread, so the tests wait on a RecordingListener before they read the heap that
 * the composer writes into. Picture content is compared with a TestCard, either at its probe
 * points or byte for byte with a second card rendered for the purpose. Other tests cover refused
 * starts, calls made in the wrong state, clipping, requests that share a refresh, and silence
 * after a stop or destruction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <binder/MemoryHeapBase.h>

#include "composer/SimulatedComposer.h"
#include "composer/TestCard.h"
#include "imaging/PixelCodec.h"

namespace rds {
namespace {

using namespace android;
using namespace std::chrono_literals;

// Keeps the region of each callback in the order heard. Callbacks come on the composer's thread
// while the test reads on its own, so mLock guards the list.
class RecordingListener : public BnRemoteDesktopClient {
  public:
    void onScreenUpdated(const Region& region) override {
        std::lock_guard<std::mutex> guard(mLock);
        mRegions.push_back(region);
        mChanged.notify_all();
    }
    // Bounded: a composer that never calls back fails the test instead of hanging it.
    bool waitFor(size_t count) {
        // The count is a total since the listener was made, not a number of new frames: waitFor(2)
        // after waitFor(1) waits for one more. The predicate is tested before sleeping, so frames
        // heard earlier are not missed.
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, 10s, [&] { return mRegions.size() >= count; });
    }
    // Returns a copy, so a test can go through it without the lock while callbacks still append.
    std::vector<Region> regions() {
        std::lock_guard<std::mutex> guard(mLock);
        return mRegions;
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Region> mRegions;
};

// The card is made in the logical size, the panel's size after rotation, so a 1080x1920 panel with
// orientation 1 gets a 1920x1080 card.
sp<SimulatedComposer> makeComposer(const PanelConfig& panel) {
    return new SimulatedComposer(
            panel, std::make_unique<TestCard>(panel.logicalWidth(), panel.logicalHeight(), "TEST"));
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. An unknown format
// therefore marks the test failed but still returns a layout.
PixelFormatDetail layoutOf(PixelFormat format) {
    PixelFormatDetail layout;
    EXPECT_TRUE(layoutForFormat(format, &layout));
    return layout;
}

struct StreamCase {
    const char* name;
    // Orientations 1 and 3 exchange the panel's width and height; 0 and 2 keep them.
    uint8_t orientation;
    PixelFormat format;
    uint32_t width;  // session size, in the logical orientation
    uint32_t height;
};

class ComposerStreamTest : public ::testing::TestWithParam<StreamCase> {};

// One requested frame lands in the heap in the session's layout, with the card's colours at
// its probe points: a swapped channel, a wrong byte order or bad scaling shows here.
TEST_P(ComposerStreamTest, RequestedFrameShowsTheCard) {
    const StreamCase& c = GetParam();
    PanelConfig panel;
    panel.orientation = c.orientation;
    sp<SimulatedComposer> composer = makeComposer(panel);
    const PixelFormatDetail layout = layoutOf(c.format);
    sp<MemoryHeapBase> heap =
            new MemoryHeapBase(size_t(c.width) * c.height * size_t(layout.bpp), 0, "frame");
    // A heap whose memory could not be created has a negative id; stop here, before its base is
    // used.
    ASSERT_GE(heap->getHeapID(), 0);
    sp<RecordingListener> listener = new RecordingListener;

    // The two flags select the heap as the channel and frames only on request. The listener can be
    // set only after this call, since without a session it is refused.
    ASSERT_EQ(composer->startRemoteScreen(c.width, c.height, c.format, true, false,
                                          composer->getBuiltInDisplay(composer->getActiveHwcId()),
                                          heap),
              OK);
    ASSERT_EQ(composer->setRemoteScreenListener(listener), OK);
    // An empty region asks for the whole frame, as the bounds heard below confirm.
    ASSERT_EQ(composer->updateRemoteScreen(Region()), OK);
    ASSERT_TRUE(listener->waitFor(1));
    EXPECT_EQ(listener->regions()[0].getBounds(), Rect(int(c.width), int(c.height)));

    Image frame;
    std::string error;
    ASSERT_TRUE(decodeFrame(static_cast<const uint8_t*>(heap->getBase()), heap->getSize(),
                            int(c.width), int(c.height), layout, &frame, &error))
            << error;
    // Probe positions are fractions of the picture, so the same probes serve each session size: x
    // = 0.5 would be column 540 at width 1080 and column 166 at width 333.
    for (const TestCard::Probe& p : TestCard::probes()) {
        EXPECT_EQ(frame.at(int(p.x * c.width), int(p.y * c.height)), p.colour) << p.name;
    }
    EXPECT_EQ(composer->stopRemoteScreen(), OK);
    EXPECT_FALSE(composer->streaming());
}

// The case's name becomes the suffix of the test's name, so gtest needs it to be unique within the
// list and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
        Sessions, ComposerStreamTest,
        ::testing::Values(StreamCase{"Rgba8888Full", 0, PIXEL_FORMAT_RGBA_8888, 1080, 1920},
                          StreamCase{"Rgb565Full", 0, PIXEL_FORMAT_RGB_565, 1080, 1920},
                          StreamCase{"Rgba8888Half", 0, PIXEL_FORMAT_RGBA_8888, 540, 960},
                          StreamCase{"Rgb565OddSize", 0, PIXEL_FORMAT_RGB_565, 333, 577},
                          StreamCase{"Rotated90Landscape", 1, PIXEL_FORMAT_RGBA_8888, 1920, 1080},
                          StreamCase{"Rotated270Small", 3, PIXEL_FORMAT_RGB_565, 480, 270}),
        [](const auto& info) { return std::string(info.param.name); });

// A fixture of its own, because gtest binds parameter lists to the fixture and this test takes
// other cases than ComposerStreamTest.
class ContinuousStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Continuous frames carry only what changed, yet the frame buffer always holds the whole
// picture: after a run of frames it is exactly the last frame written whole into a fresh
// buffer. A change that the damage misses, or one mapped to the wrong rows of a scaled
// session, shows as a stale pixel.
TEST_P(ContinuousStreamTest, FramesAfterTheFirstCarryOnlyWhatChanged) {
    const StreamCase& c = GetParam();
    PanelConfig panel;
    panel.orientation = c.orientation;
    // A refresh of 5 ms lets a run of frames pass quickly.
    panel.frameRate = 200;
    sp<SimulatedComposer> composer = makeComposer(panel);
    const PixelFormatDetail layout = layoutOf(c.format);
    const size_t size = size_t(c.width) * c.height * size_t(layout.bpp);
    sp<MemoryHeapBase> heap = new MemoryHeapBase(size, 0, "frame");
    sp<RecordingListener> listener = new RecordingListener;
    ASSERT_EQ(composer->startRemoteScreen(c.width, c.height, c.format, true, true,
                                          composer->getBuiltInDisplay(0), heap),
              OK);
    ASSERT_EQ(composer->setRemoteScreenListener(listener), OK);
    // Six callbacks give the first whole frame and at least five partial ones to check. The stop
    // that follows must come before the heap is read, or a later frame could change it during the
    // comparison.
    ASSERT_TRUE(listener->waitFor(6));
    ASSERT_EQ(composer->stopRemoteScreen(), OK);

    const std::vector<Region> regions = listener->regions();
    const Rect whole(int(c.width), int(c.height));
    // The listener was set after the start: the first frame it hears is whole all the same.
    EXPECT_EQ(regions[0], Region(whole));
    for (size_t i = 1; i < regions.size(); ++i) {
        SCOPED_TRACE("frame heard " + std::to_string(i));
        int64_t area = 0;
        // The rectangles of a Region do not overlap, so their areas add up to the area of the
        // change. The limit of 1/32 is 64800 pixels for a 1080x1920 session; a whole frame sent
        // again would exceed it by far.
        for (const Rect& r : regions[i]) area += int64_t(r.width()) * r.height();
        EXPECT_GT(area, 0);
        EXPECT_LE(area, int64_t(whole.right) * whole.bottom / 32);
    }

    // A separate card that never drew the earlier frames, so its picture cannot share a mistake
    // that built up over the run.
    TestCard reference(panel.logicalWidth(), panel.logicalHeight(), "TEST");
    std::vector<uint8_t> expected(size);
    // Frames are numbered from 0 while framesRendered is a count: after six frames the last one is
    // number 5. The count is steady here because the session has stopped.
    FrameWriter(expected.data(), int(c.width), int(c.height), layout)
            .write(reference.render(composer->framesRendered() - 1), whole);
    EXPECT_EQ(std::memcmp(heap->getBase(), expected.data(), size), 0);
}

INSTANTIATE_TEST_SUITE_P(
        Sessions, ContinuousStreamTest,
        ::testing::Values(StreamCase{"Rgba8888Full", 0, PIXEL_FORMAT_RGBA_8888, 1080, 1920},
                          StreamCase{"Rgb565Half", 0, PIXEL_FORMAT_RGB_565, 540, 960},
                          StreamCase{"Rgba8888OddSize", 0, PIXEL_FORMAT_RGBA_8888, 333, 577},
                          StreamCase{"Rotated90Landscape", 1, PIXEL_FORMAT_RGBA_8888, 1920, 1080}),
        [](const auto& info) { return std::string(info.param.name); });

// A still picture changes nothing after the first frame: nothing is written or announced until
// a request, whose frame carries just the region asked for (and the whole picture, when it is
// the first frame that the listener hears).
TEST(ContinuousStillTest, AnUnchangedPictureSendsNothingButWhatIsAskedFor) {
    PanelConfig panel;
    panel.width = 64;
    panel.height = 32;
    panel.frameRate = 200;
    // StillScene supplies a picture that stays the same from frame to frame, so any later region
    // heard can only come from a request.
    sp<SimulatedComposer> composer =
            new SimulatedComposer(panel, std::make_unique<StillScene>(Image(8, 8), 64, 32));
    sp<MemoryHeapBase> heap = new MemoryHeapBase(64 * 32 * 4, 0, "frame");
    sp<RecordingListener> listener = new RecordingListener;
    ASSERT_EQ(composer->startRemoteScreen(64, 32, PIXEL_FORMAT_RGBA_8888, true, true,
                                          composer->getBuiltInDisplay(0), heap),
              OK);
    ASSERT_EQ(composer->setRemoteScreenListener(listener), OK);
    // About twenty refreshes of 5 ms, in which an unchanged picture must not be announced again.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(composer->updateRemoteScreen(Region(Rect(4, 5, 20, 9))), OK);
    ASSERT_TRUE(listener->waitFor(1));
    // The wait above may already be satisfied by the first whole frame, so this leaves some ten
    // refreshes for the requested one to arrive before the stop.
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(composer->stopRemoteScreen(), OK);
    // Frames are still rendered while nothing changes; they are just not announced. The 150 ms of
    // sleep allow about thirty, and the low bound leaves room for a slow machine.
    EXPECT_GT(composer->framesRendered(), 5u);
    // A new listener hears a whole frame first, then only what it asked for.
    const Region asked(Rect(4, 5, 20, 9));
    Region wholeAndAsked(Rect(64, 32));
    wholeAndAsked.orSelf(Rect(4, 5, 20, 9));
    const std::vector<Region> heard = listener->regions();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].getBounds(), Rect(64, 32));
    // Two histories are valid, depending on whether the first frame was drawn before the listener
    // was set. With one callback the requested frame was also the listener's first and so is
    // whole; with two, the whole frame came first and the second carries only the request.
    EXPECT_EQ(heard.back(), heard.size() == 1 ? wholeAndAsked : asked);
    EXPECT_LE(heard.size(), 2u);
}

// Holds a composer that is not yet streaming, its display token and a heap for a 100x50 RGBA
// session. Tests call start() themselves, because several of them check what happens before it or
// when it fails.
class ComposerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mComposer = makeComposer(mPanel);
        mDisplay = mComposer->getBuiltInDisplay(ISurfaceComposer::eDisplayIdMain);
        mHeap = new MemoryHeapBase(100 * 50 * 4, 0, "frame");
    }
    status_t start(bool continuous = false) {
        return mComposer->startRemoteScreen(100, 50, PIXEL_FORMAT_RGBA_8888, true, continuous,
                                            mDisplay, mHeap);
    }
    // Rows lie in the heap without padding, 100 pixels of four bytes each: pixel (95, 45) starts
    // at byte (45 * 100 + 95) * 4 = 18380.
    const uint8_t* pixel(int x, int y) const {
        return static_cast<const uint8_t*>(mHeap->getBase()) + (y * 100 + x) * 4;
    }
    // The new heap is all zeros and frames are written opaque, so an alpha byte of 255 marks a
    // pixel that some frame has reached.
    bool written(int x, int y) const { return pixel(x, y)[3] == 255; }

    PanelConfig mPanel;
    sp<SimulatedComposer> mComposer;
    sp<IBinder> mDisplay;
    sp<MemoryHeapBase> mHeap;
};

TEST_F(ComposerTest, DescribesThePanelInItsLogicalOrientation) {
    struct Case {
        uint8_t orientation;
        uint32_t w, h;
    };
    for (const Case& c :
         {Case{0, 1080, 1920}, Case{1, 1920, 1080}, Case{2, 1080, 1920}, Case{3, 1920, 1080}}) {
        SCOPED_TRACE(int(c.orientation));
        PanelConfig panel;
        panel.orientation = c.orientation;
        // Differs from the RGBA_8888 that getDisplayInfo reports, so the checks below can tell
        // which call supplied the format.
        panel.format = PIXEL_FORMAT_RGB_565;
        sp<SimulatedComposer> composer = makeComposer(panel);
        DisplayInfo info;
        ASSERT_EQ(composer->getDisplayInfo(composer->getBuiltInDisplay(0), &info), OK);
        EXPECT_EQ(info.w, c.w);
        EXPECT_EQ(info.h, c.h);
        EXPECT_EQ(info.orientation, c.orientation);
        // The pixel format is this platform's extension: only updateDisplayInfo fills it.
        EXPECT_EQ(info.pixelFormat, PIXEL_FORMAT_RGBA_8888);
        ASSERT_EQ(composer->updateDisplayInfo(&info), OK);
        EXPECT_EQ(info.pixelFormat, PIXEL_FORMAT_RGB_565);
        EXPECT_EQ(info.w, c.w);
    }
}

TEST_F(ComposerTest, KnowsOnlyTheBuiltInDisplay) {
    EXPECT_EQ(mComposer->getActiveHwcId(), ISurfaceComposer::eDisplayIdMain);
    EXPECT_NE(mDisplay, nullptr);
    EXPECT_EQ(mComposer->getBuiltInDisplay(ISurfaceComposer::eDisplayIdHdmi), nullptr);
    DisplayInfo info;
    // A genuine binder that is not the display's token: the composer has to compare identity, not
    // just reject null.
    sp<IBinder> stranger = new BBinder();
    EXPECT_NE(mComposer->getDisplayInfo(stranger, &info), OK);
    EXPECT_NE(mComposer->getDisplayInfo(nullptr, &info), OK);
    EXPECT_EQ(mComposer->getDisplayInfo(mDisplay, nullptr), BAD_VALUE);
    EXPECT_EQ(mComposer->updateDisplayInfo(nullptr), BAD_VALUE);
}

TEST_F(ComposerTest, RefusesStartsItCannotServe) {
    // The session needs 100 * 50 * 4 = 20000 bytes, and this heap asks for 19999.
    sp<MemoryHeapBase> small = new MemoryHeapBase(100 * 50 * 4 - 1, 0, "small");
    sp<MemoryHeapBase> none = new MemoryHeapBase(0, 0, "none");
    struct Case {
        const char* name;
        uint32_t w, h;
        PixelFormat format;
        sp<IBinder> display;
        sp<IMemoryHeap> heap;
    };
    // Each case spoils one argument of a start that would otherwise succeed. The overflowing width
    // matters because 0x80000000 * 50 * 4 is 0 modulo 2^32: a size computed in 32 bits would seem
    // to fit in any heap.
    const Case cases[] = {
            {"heap one byte short", 100, 50, PIXEL_FORMAT_RGBA_8888, mDisplay, small},
            {"heap without memory", 100, 50, PIXEL_FORMAT_RGBA_8888, mDisplay, none},
            {"no heap", 100, 50, PIXEL_FORMAT_RGBA_8888, mDisplay, nullptr},
            {"unknown format", 100, 50, PIXEL_FORMAT_UNKNOWN, mDisplay, mHeap},
            {"format it does not write", 100, 50, PIXEL_FORMAT_RGBX_8888, mDisplay, mHeap},
            {"zero width", 0, 50, PIXEL_FORMAT_RGBA_8888, mDisplay, mHeap},
            {"width that overflows 32 bits", 0x80000000u, 50, PIXEL_FORMAT_RGBA_8888, mDisplay,
             mHeap},
            {"another display", 100, 50, PIXEL_FORMAT_RGBA_8888, new BBinder(), mHeap},
            {"no display", 100, 50, PIXEL_FORMAT_RGBA_8888, nullptr, mHeap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mComposer->startRemoteScreen(c.w, c.h, c.format, true, false, c.display, c.heap),
                  BAD_VALUE);
        // A refused start must leave no session behind, or the following cases would fail with
        // INVALID_OPERATION in place of BAD_VALUE.
        EXPECT_FALSE(mComposer->streaming());
    }
    // The framebuffer channel needs no heap, and no format: a 24-bit or red-first 32-bit device
    // has none that the service can name.
    for (PixelFormat format : {PIXEL_FORMAT_RGB_565, PIXEL_FORMAT_UNKNOWN}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(mComposer->startRemoteScreen(100, 50, format, false, false, mDisplay, nullptr),
                  OK);
        // Needed within the loop: a session left running would make the second format's start
        // fail.
        EXPECT_EQ(mComposer->stopRemoteScreen(), OK);
    }
}

TEST_F(ComposerTest, OneSessionAtATimeAndCommandsOnlyWhileItRuns) {
    sp<RecordingListener> listener = new RecordingListener;
    // Without a session, requesting, setting a listener and stopping are errors, while clearing
    // the listener is harmless and reports OK.
    EXPECT_EQ(mComposer->updateRemoteScreen(Region()), INVALID_OPERATION);
    EXPECT_EQ(mComposer->setRemoteScreenListener(listener), INVALID_OPERATION);
    EXPECT_EQ(mComposer->stopRemoteScreen(), INVALID_OPERATION);
    EXPECT_EQ(mComposer->clearRemoteScreenListener(), OK);

    ASSERT_EQ(start(), OK);
    // The refused second start does not disturb the running session, which is why the first stop
    // below succeeds and only the next one fails.
    EXPECT_EQ(start(), INVALID_OPERATION);
    EXPECT_EQ(mComposer->setRemoteScreenListener(nullptr), BAD_VALUE);
    EXPECT_EQ(mComposer->stopRemoteScreen(), OK);
    EXPECT_EQ(mComposer->stopRemoteScreen(), INVALID_OPERATION);
    // A stopped composer starts again, on a fresh heap.
    ASSERT_EQ(start(), OK);
}

// Only the requested region is written, clipped to the frame, and the listener hears the
// clipped region.
TEST_F(ComposerTest, WritesOnlyTheRequestedRegion) {
    sp<RecordingListener> listener = new RecordingListener;
    ASSERT_EQ(start(), OK);
    ASSERT_EQ(mComposer->setRemoteScreenListener(listener), OK);
    // Each rectangle crosses a different corner of the 100x50 frame: (90, 40, 130, 80) is cut to
    // (90, 40, 100, 50), and (-10, -10, 5, 5) to (0, 0, 5, 5).
    Region region(Rect(90, 40, 130, 80));
    region.orSelf(Rect(-10, -10, 5, 5));
    ASSERT_EQ(mComposer->updateRemoteScreen(region), OK);
    ASSERT_TRUE(listener->waitFor(1));

    Region expected(Rect(90, 40, 100, 50));
    expected.orSelf(Rect(0, 0, 5, 5));
    EXPECT_EQ(listener->regions()[0], expected);
    EXPECT_TRUE(written(95, 45));
    EXPECT_TRUE(written(0, 0));
    EXPECT_TRUE(written(4, 4));
    // Right and bottom edges are exclusive, so (4, 4) is the last pixel inside and (5, 5) the
    // first outside. Column 89 lies just left of the other rectangle.
    EXPECT_FALSE(written(5, 5));
    EXPECT_FALSE(written(89, 45));
    EXPECT_FALSE(written(50, 25));

    // Both regions only touch the frame's edge and clip to nothing. They are refused, not taken
    // for the empty region that asks for a whole frame.
    EXPECT_EQ(mComposer->updateRemoteScreen(Region(Rect(100, 0, 200, 10))), BAD_VALUE);
    EXPECT_EQ(mComposer->updateRemoteScreen(Region(Rect(-20, 0, 0, 10))), BAD_VALUE);
}

TEST_F(ComposerTest, EachRequestRendersANewFrame) {
    sp<RecordingListener> listener = new RecordingListener;
    ASSERT_EQ(start(), OK);
    ASSERT_EQ(mComposer->setRemoteScreenListener(listener), OK);
    ASSERT_EQ(mComposer->updateRemoteScreen(Region()), OK);
    // Waiting between the requests keeps them apart; sent back to back, they could share one frame
    // and the count would be 1.
    ASSERT_TRUE(listener->waitFor(1));
    ASSERT_EQ(mComposer->updateRemoteScreen(Region()), OK);
    ASSERT_TRUE(listener->waitFor(2));
    EXPECT_EQ(mComposer->framesRendered(), 2u);
}

// Requests faster than the panel refreshes share the next frame, which carries all of their
// regions; a request after a quiet while is served at once.
TEST(ComposerRefreshTest, RequestsWithinOneRefreshShareTheNextFrame) {
    PanelConfig panel;
    panel.frameRate = 5;  // a refresh of 200 ms, far longer than the requests take
    sp<SimulatedComposer> composer = makeComposer(panel);
    sp<MemoryHeapBase> heap = new MemoryHeapBase(100 * 50 * 4, 0, "frame");
    sp<RecordingListener> listener = new RecordingListener;
    ASSERT_EQ(composer->startRemoteScreen(100, 50, PIXEL_FORMAT_RGBA_8888, true, false,
                                          composer->getBuiltInDisplay(0), heap),
              OK);
    ASSERT_EQ(composer->setRemoteScreenListener(listener), OK);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(composer->updateRemoteScreen(Region(Rect(0, 0, 10, 10))), OK);
    ASSERT_TRUE(listener->waitFor(1));
    // The limit is below the 200 ms refresh, so a first request held back for a full period fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms) << "the first request waits";
    // These four must all be sent before the next refresh falls due. They cover columns 10 to 15,
    // 20 to 25, 30 to 35 and 40 to 45.
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(composer->updateRemoteScreen(Region(Rect(i * 10, 0, i * 10 + 5, 5))), OK);
    }
    ASSERT_TRUE(listener->waitFor(2));
    // Longer than one refresh, so a request that was wrongly left for a third frame would show in
    // the count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(composer->framesRendered(), 2u);
    const std::vector<Region> heard = listener->regions();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].getBounds(), Rect(10, 0, 45, 5));
    // The gaps between the rectangles must survive: four remain, not one bounding box. The bounds
    // start at 10 because the first request's region was already served.
    EXPECT_EQ(heard[1].rects().size(), 4u);
}

TEST_F(ComposerTest, StopEndsWritingAndForgetsTheListener) {
    sp<RecordingListener> listener = new RecordingListener;
    ASSERT_EQ(start(true), OK);
    ASSERT_EQ(mComposer->setRemoteScreenListener(listener), OK);
    ASSERT_TRUE(listener->waitFor(3)) << "continuous mode delivers frames without requests";
    ASSERT_EQ(mComposer->stopRemoteScreen(), OK);

    // Taken after the stop has returned, so the stop must also have waited for a frame in
    // progress; otherwise the count or the bytes could still change.
    const size_t heard = listener->regions().size();
    std::vector<uint8_t> before(pixel(0, 0), pixel(0, 0) + mHeap->getSize());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(listener->regions().size(), heard);
    EXPECT_EQ(std::memcmp(before.data(), pixel(0, 0), before.size()), 0);
}

TEST_F(ComposerTest, ClearedListenerHearsNoMore) {
    sp<RecordingListener> listener = new RecordingListener;
    ASSERT_EQ(start(), OK);
    ASSERT_EQ(mComposer->setRemoteScreenListener(listener), OK);
    ASSERT_EQ(mComposer->updateRemoteScreen(Region()), OK);
    ASSERT_TRUE(listener->waitFor(1));
    ASSERT_EQ(mComposer->clearRemoteScreenListener(), OK);
    // The session runs on without a listener, and the request is still accepted.
    ASSERT_EQ(mComposer->updateRemoteScreen(Region()), OK);
    sp<RecordingListener> second = new RecordingListener;
    ASSERT_EQ(mComposer->setRemoteScreenListener(second), OK);
    ASSERT_EQ(mComposer->updateRemoteScreen(Region()), OK);
    ASSERT_TRUE(second->waitFor(1));
    // Two more requests followed the clearing, yet the first listener stays at the single frame it
    // heard before.
    EXPECT_EQ(listener->regions().size(), 1u);
}

TEST_F(ComposerTest, DestroyingAStreamingComposerStopsItsThread) {
    sp<RecordingListener> listener = new RecordingListener;
    ASSERT_EQ(start(true), OK);
    ASSERT_EQ(mComposer->setRemoteScreenListener(listener), OK);
    ASSERT_TRUE(listener->waitFor(1));
    // Drops the fixture's reference without a stop, so the destructor has to end the thread
    // itself. The count is taken afterwards: a callback that comes later would mean the thread
    // outlived its composer.
    mComposer.clear();
    const size_t heard = listener->regions().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener->regions().size(), heard);
}

}  // namespace
}  // namespace rds
