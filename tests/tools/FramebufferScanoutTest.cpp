// The scan-out keeps the framebuffer device showing the scene, in the device's own layout.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <FakeFramebuffer.h>

#include "composer/FramebufferScanout.h"
#include "framebuffer/FramebufferLayouts.h"
#include "imaging/PixelCodec.h"

namespace rds {
namespace {

using android::test::FakeFramebuffer;
using namespace std::chrono_literals;

// Frame n has two white rows on blue, one moving down and one up, and says so: the whole
// picture first, then the rows each band left and entered, apart from each other. A scan-out that
// wrote less than the change leaves a band behind or misses one.
class BandScene : public Scene {
  public:
    // The scan-out takes ownership of the scene, so the test can't ask the scene for its last
    // frame number afterwards. The counter is shared instead and outlives the scene.
    BandScene(int width, int height, std::shared_ptr<std::atomic<uint64_t>> last)
        : mPicture(width, height), mLast(std::move(last)) {}

    const Image& render(uint64_t frame) override {
        paint(frame, &mPicture);
        // The first render is recognised by its count, not by frame number 0, so the whole picture
        // is reported whichever number the scan-out starts from.
        if (mRenders++ == 0) {
            mChange = android::Region(android::Rect(width(), height()));
        } else {
            mChange = android::Region();
            // The change is the rows of the previous frame and of this one, so frame numbers must
            // rise by one per call. With height 20, frame 3 reports rows 2 and 17, which turn
            // blue, and rows 3 and 16, which turn white. Were a number skipped, the rows to erase
            // would be the wrong ones.
            for (uint64_t f : {frame - 1, frame}) {
                for (int row : bands(f, height())) {
                    mChange.orSelf(android::Rect(0, row, width(), row + 1));
                }
            }
        }
        *mLast = frame;
        return mPicture;
    }
    android::Region lastChange() const override { return mChange; }
    int width() const override { return mPicture.width(); }
    int height() const override { return mPicture.height(); }

    // With height 20 the rows are 3 and 16 in frame 3, meet as neighbours 9 and 10 in frame 9, and
    // jump back to 0 and 19 in frame 10. The height must be at least 2, or the modulo divides by
    // zero.
    static std::array<int, 2> bands(uint64_t frame, int height) {
        const int down = int(frame % uint64_t(height / 2));
        return {down, height - 1 - down};
    }
    // Static and dependent on the frame number alone, so the test can repaint the expected picture
    // after the scene is gone.
    static void paint(uint64_t frame, Image* picture) {
        picture->fill(0, 0, picture->width(), picture->height(), {0, 0, 255, 255});
        for (int row : bands(frame, picture->height())) {
            picture->fill(0, row, picture->width(), row + 1, {255, 255, 255, 255});
        }
    }

  private:
    Image mPicture;
    android::Region mChange;
    uint64_t mRenders = 0;
    std::shared_ptr<std::atomic<uint64_t>> mLast;
};

// The codec counts a pixel in whole bytes while the layout counts bits, so 16 becomes 2. Channel
// offsets and lengths stay in bits.
android::PixelFormatDetail detailOf(const FramebufferLayout& l) {
    return {int(l.bitsPerPixel / 8), int(l.red.offset),    int(l.red.length),
            int(l.green.offset),     int(l.green.length),  int(l.blue.offset),
            int(l.blue.length),      int(l.transp.offset), int(l.transp.length)};
}

TEST(FramebufferScanoutTest, DeviceHoldsTheLastFrameInEachLayout) {
    for (const FramebufferLayout& layout : framebufferLayouts()) {
        SCOPED_TRACE(layout.name);
        const FramebufferGeometry geometry{24, 20, &layout};
        FakeFramebuffer fb;
        ASSERT_TRUE(fb.setPresentWithFixedMemory(geometry.screenInfo()));
        auto last = std::make_shared<std::atomic<uint64_t>>(0);
        std::string error;
        auto scanout =
                FramebufferScanout::start(std::make_unique<BandScene>(24, 20, last), 240, &error);
        ASSERT_NE(scanout, nullptr) << error;
        // Enough frames for the bands to pass each other and wrap.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The bands repeat every 10 frames, so 40 frames take them through four rounds. The
        // deadline turns a stalled scan-out into a failed assertion below instead of a hang.
        while (scanout->framesDrawn() < 40 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GE(scanout->framesDrawn(), 40u);
        // Destroyed before the device is read: the pixels and *last must belong to the same frame,
        // and another frame drawn in between would make them differ.
        scanout.reset();

        android::base::unique_fd fd(open(FakeFramebuffer::kPath, O_RDONLY));
        ASSERT_GE(fd.get(), 0);
        std::vector<uint8_t> bytes(frameBytes(geometry.screenInfo()));
        ASSERT_EQ(ssize_t(bytes.size()), pread(fd, bytes.data(), bytes.size(), 0));
        fd.reset();
        Image shown;
        // Decoding to RGBA lets one expected picture serve each layout. Blue and white use only
        // channel values 0 and 255, which survive short channels exactly, so the comparison needs
        // no tolerance.
        ASSERT_TRUE(
                decodeFrame(bytes.data(), bytes.size(), 24, 20, detailOf(layout), &shown, &error))
                << error;
        Image expected(24, 20);
        BandScene::paint(*last, &expected);
        // Each row has a single colour, so its first and last pixels are enough to show a missed
        // row or one written only in part.
        for (int y = 0; y < 20; ++y) {
            EXPECT_EQ(shown.at(0, y), expected.at(0, y)) << "row " << y << " of frame " << *last;
            EXPECT_EQ(shown.at(23, y), expected.at(23, y)) << "row " << y << " of frame " << *last;
        }
    }
}

TEST(FramebufferScanoutTest, RefusesADeviceItCannotDrawInto) {
    std::string error;
    {
        FakeFramebuffer fb;  // missing
        EXPECT_EQ(FramebufferScanout::start(std::make_unique<StillScene>(Image(4, 4), 4, 4), 30,
                                            &error),
                  nullptr);
        EXPECT_NE(error.find("cannot open /dev/graphics/fb0"), std::string::npos) << error;
    }
    {
        // Memory that ends before the frame does would kill the writer with SIGBUS.
        FakeFramebuffer fb;
        fb.setPresent(FakeFramebuffer::screenInfo(64, 64, 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}));
        // One row short: 64 * 63 * 4 is 16128 bytes, where the frame needs 64 * 64 * 4 = 16384.
        const std::vector<uint8_t> short_(64 * 63 * 4);
        fb.setPixels(short_.data(), short_.size());
        EXPECT_EQ(FramebufferScanout::start(std::make_unique<StillScene>(Image(4, 4), 4, 4), 30,
                                            &error),
                  nullptr);
        EXPECT_NE(error.find("holds 16128 bytes, not the 16384 of a frame"), std::string::npos)
                << error;
    }
    {
        // A 5-6-5 device with its memory in place, so what is refused here is the scene's size and
        // not the device.
        FakeFramebuffer fb;
        ASSERT_TRUE(fb.setPresentWithFixedMemory(
                FakeFramebuffer::screenInfo(64, 64, 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0})));
        EXPECT_EQ(FramebufferScanout::start(std::make_unique<StillScene>(Image(4, 4), 4, 4), 30,
                                            &error),
                  nullptr);
        EXPECT_NE(error.find("a 4x4 scene cannot be shown"), std::string::npos) << error;
    }
    {
        FakeFramebuffer fb;
        fb.setPresent(FakeFramebuffer::screenInfo(64, 64, 12, {8, 4, 0}, {4, 4, 0}, {0, 4, 0}));
        EXPECT_EQ(FramebufferScanout::start(std::make_unique<StillScene>(Image(4, 4), 4, 4), 30,
                                            &error),
                  nullptr);
        EXPECT_NE(error.find("12 bits per pixel"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace rds
