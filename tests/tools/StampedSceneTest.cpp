// The frame-time stamp that the latency benchmarks read back: what the composer draws is what a
// reader gets, a damaged stamp is refused rather than read as another time, and a still scene
// with a stamp changes only in the stamp.
#include <gtest/gtest.h>

#include "composer/StampedScene.h"
#include "composer/TestCard.h"
#include "imaging/TimeStamp.h"

namespace rds {
namespace {

int brightnessOf(const Image& picture, int x, int y) {
    const Rgba& c = picture.at(x, y);
    return (c.r + c.g + c.b) / 3;
}

TEST(TimeStampTest, ReadsBackWhatWasDrawnAtEachSize) {
    // 0 and the largest value set no check bits and all of them; the sizes include the
    // smallest cells and a turned panel.
    const uint32_t times[] = {0, 1, 0x0abcdef, kStampModulus - 1};
    const std::pair<int, int> sizes[] = {{1080, 1920}, {1920, 1080}, {80, 64}, {720, 1280}};
    for (const auto& [w, h] : sizes) {
        const StampPlace place = stampPlace(w, h);
        ASSERT_GE(place.x, 0) << w << "x" << h;
        ASSERT_LE(place.x + kStampCells * place.cell, w) << w << "x" << h;
        for (uint32_t t : times) {
            Image picture(w, h, Rgba{90, 90, 90, 255});
            drawStamp(picture, place, t);
            const auto read =
                    readStamp(place, [&](int x, int y) { return brightnessOf(picture, x, y); });
            ASSERT_TRUE(read.has_value()) << w << "x" << h << " " << t;
            EXPECT_EQ(*read, t);
        }
    }
}

TEST(TimeStampTest, RefusesAStampWithAnyCellWrong) {
    const StampPlace place = stampPlace(1080, 1920);
    Image picture(1080, 1920);
    drawStamp(picture, place, 0x1234567);
    for (int bit = 0; bit < kStampCells; ++bit) {
        const auto read = readStamp(place, [&](int x, int y) {
            const int v = brightnessOf(picture, x, y);
            return x / place.cell - place.x / place.cell == bit ? 255 - v : v;
        });
        // One flipped time bit changes its nibble's sum; a flipped check bit the check.
        EXPECT_FALSE(read.has_value()) << "cell " << bit;
    }
}

TEST(TimeStampTest, AgeCountsAcrossTheWrap) {
    EXPECT_EQ(stampAge(100, 117), 17u);
    EXPECT_EQ(stampAge(kStampModulus - 5, 3), 8u);
    EXPECT_EQ(stampAge(42, 42), 0u);
}

TEST(StampedSceneTest, AStillCardChangesOnlyInTheStampAndWhatItDrew) {
    auto card = std::make_unique<TestCard>(1080, 1920, "1080X1920");
    TestCard reference(1080, 1920, "1080X1920");
    StampedScene scene(std::move(card));
    const StampPlace place = stampPlace(1080, 1920);
    for (uint64_t frame = 0; frame < 3; ++frame) {
        const Image& picture = scene.render(frame);
        const Image& expected = reference.render(frame);
        const android::Region change = scene.lastChange();
        // Outside the stamp the picture is the card's.
        for (int y = 0; y < 1920; y += 7) {
            for (int x = 0; x < 1080; x += 5) {
                const bool inStamp = y >= place.y && y < place.y + place.cell && x >= place.x &&
                                     x < place.x + kStampCells * place.cell;
                if (!inStamp) {
                    ASSERT_EQ(picture.at(x, y), expected.at(x, y)) << x << "," << y;
                }
            }
        }
        const auto read =
                readStamp(place, [&](int x, int y) { return brightnessOf(picture, x, y); });
        ASSERT_TRUE(read.has_value());
        EXPECT_LE(stampAge(*read, stampNow()), 1000u);
        if (frame > 0) {
            // The card's damage and the stamp: far less than the whole picture.
            int64_t area = 0;
            for (const android::Rect& r : change) area += int64_t(r.width()) * r.height();
            EXPECT_LT(area, 1080 * 1920 / 4);
        }
    }
}

}  // namespace
}  // namespace rds
