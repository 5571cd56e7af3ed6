// The composer double's own contract, which the service tests build on.
#include "RecordingComposer.h"

#include <gtest/gtest.h>

#include <functional>

#include <binder/MemoryHeapBase.h>
#include <gui/SurfaceComposerClient.h>
#include <private/gui/ComposerService.h>

namespace android::test {
namespace {

using Op = RecordingComposer::Op;

// Does nothing with updates; the tests only compare its instances by pointer.
class Listener : public BnRemoteDesktopClient {
  public:
    void onScreenUpdated(const Region&) override {}
};

// Each test gets a newly made composer, so programmed statuses, recorded calls and the listener do
// not carry over from one test to the next.
class RecordingComposerTest : public ::testing::Test {
  protected:
    void SetUp() override { composer = RecordingComposer::install(); }
    void TearDown() override { RecordingComposer::uninstall(); }
    sp<RecordingComposer> composer;
};

TEST_F(RecordingComposerTest, IsFoundAsTheRealOneIs) {
    EXPECT_EQ(composer.get(), ComposerService::getComposerService().get());
    // TearDown uninstalls once more, so uninstall() has to cope with a name that is no longer
    // registered.
    RecordingComposer::uninstall();
    EXPECT_TRUE(ComposerService::getComposerService() == nullptr);
    // Both arguments are null on purpose: without a composer the client has to give up before it
    // uses either of them.
    EXPECT_EQ(NAME_NOT_FOUND, SurfaceComposerClient::getDisplayInfo(nullptr, nullptr));
}

TEST_F(RecordingComposerTest, RecordIsCompletedByTheUpdate) {
    // No value here equals the composer's defaults, and the rotation is not 0, so a getDisplayInfo
    // that passed on the live orientation would fail the check below.
    composer->setDisplay({720, 1280, DISPLAY_ORIENTATION_270, PIXEL_FORMAT_RGB_565});
    sp<IBinder> token = SurfaceComposerClient::getBuiltInDisplay(ISurfaceComposer::eDisplayIdMain);
    ASSERT_TRUE(token != nullptr);
    DisplayInfo info;
    // Differs both from the programmed RGB_565 and from the record's own default, so the later
    // check shows that the query left the member alone.
    info.pixelFormat = PIXEL_FORMAT_RGBX_8888;
    ASSERT_EQ(OK, SurfaceComposerClient::getDisplayInfo(token, &info));
    EXPECT_EQ(720u, info.w);
    EXPECT_EQ(1280u, info.h);
    EXPECT_EQ(DISPLAY_ORIENTATION_0, info.orientation);
    EXPECT_EQ(PIXEL_FORMAT_RGBX_8888, info.pixelFormat) << "the standard query has no format";
    ASSERT_EQ(OK, composer->updateDisplayInfo(&info));
    EXPECT_EQ(DISPLAY_ORIENTATION_270, info.orientation);
    EXPECT_EQ(PIXEL_FORMAT_RGB_565, info.pixelFormat);
}

TEST_F(RecordingComposerTest, FailingQueriesWriteNothing) {
    // The cases run in order on one composer, so the NO_INIT set by the first is still in force
    // for the second. That one is refused for its null token before the status is looked at.
    const struct {
        const char* name;
        std::function<status_t(DisplayInfo*)> query;
    } kCases[] = {
            {"getDisplayInfo",
             [&](DisplayInfo* info) {
                 composer->setStatus(Op::GetDisplayInfo, NO_INIT);
                 return composer->getDisplayInfo(composer->displayToken(0), info);
             }},
            {"getDisplayInfo, unknown display",
             [&](DisplayInfo* info) {
                 return composer->getDisplayInfo(composer->displayToken(2), info);
             }},
            {"updateDisplayInfo",
             [&](DisplayInfo* info) {
                 composer->setStatus(Op::UpdateDisplayInfo, NO_INIT);
                 return composer->updateDisplayInfo(info);
             }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DisplayInfo info;
        EXPECT_NE(OK, c.query(&info));
        // A new DisplayInfo starts with zero sizes and RGBA_8888, while the composer's default
        // display is 1080 by 1920, so a written size would show.
        EXPECT_EQ(0u, info.w);
        EXPECT_EQ(0u, info.h);
        EXPECT_EQ(PIXEL_FORMAT_RGBA_8888, info.pixelFormat);
    }
}

TEST_F(RecordingComposerTest, RecordsCallsAndTracksTheListener) {
    sp<IRemoteDesktopClient> first(new Listener);
    sp<IRemoteDesktopClient> second(new Listener);
    sp<IMemoryHeap> heap(new MemoryHeapBase(4096, 0, "test"));
    // displayToken is the test's own accessor and records nothing, which is why the expected names
    // below start with startRemoteScreen.
    sp<IBinder> token = composer->displayToken(1);

    EXPECT_EQ(OK, composer->startRemoteScreen(640, 480, PIXEL_FORMAT_RGB_565, true, false, token,
                                              heap));
    EXPECT_EQ(OK, composer->setRemoteScreenListener(first));
    EXPECT_EQ(first, composer->listener());
    composer->setStatus(Op::SetRemoteScreenListener, UNKNOWN_ERROR);
    EXPECT_EQ(UNKNOWN_ERROR, composer->setRemoteScreenListener(second));
    EXPECT_EQ(first, composer->listener()) << "a refused listener is not taken";
    EXPECT_EQ(OK, composer->updateRemoteScreen(Region(Rect(1, 2, 3, 4))));
    // Shows that a stop drops the listener even when it reports an error.
    composer->setStatus(Op::StopRemoteScreen, DEAD_OBJECT);
    EXPECT_EQ(DEAD_OBJECT, composer->stopRemoteScreen());
    EXPECT_TRUE(composer->listener() == nullptr);

    EXPECT_EQ((std::vector<std::string>{"startRemoteScreen", "setRemoteScreenListener",
                                        "setRemoteScreenListener", "updateRemoteScreen",
                                        "stopRemoteScreen"}),
              composer->callNames());
    const std::vector<RecordingComposer::Call> calls = composer->calls();
    // The expected list follows the declared order of the integer parameters, with true and false
    // as 1 and 0.
    EXPECT_EQ((std::vector<int64_t>{640, 480, PIXEL_FORMAT_RGB_565, 1, 0}), calls[0].args);
    EXPECT_EQ(token, calls[0].display);
    EXPECT_EQ(heap, calls[0].heap);
    EXPECT_EQ(first, calls[1].listener);
    // The refused listener is still in the record, since a call is recorded before its status is
    // applied.
    EXPECT_EQ(second, calls[2].listener);
    EXPECT_EQ(Region(Rect(1, 2, 3, 4)), calls[3].region);
}

}  // namespace
}  // namespace android::test
