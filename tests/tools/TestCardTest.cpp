#include <gtest/gtest.h>

#include <cstring>

#include "composer/BitmapFont.h"
#include "composer/TestCard.h"

namespace rds {
namespace {

using android::Rect;
using android::Region;

struct Size {
    int width;
    int height;
};

// Portrait and landscape panels, a scaled-down session, and awkward sizes where integer
// division puts band edges off by one.
const Size kSizes[] = {{1080, 1920}, {1920, 1080}, {270, 480}, {33, 17}, {101, 997}};

TEST(TestCardTest, ProbesShowTheirColourAtEverySize) {
    for (const Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        TestCard card(s.width, s.height, "PANEL");
        for (uint64_t frame : {0u, 1u, 500u}) {
            const Image& image = card.render(frame);
            for (const TestCard::Probe& p : TestCard::probes()) {
                const int x = int(p.x * s.width);
                const int y = int(p.y * s.height);
                EXPECT_EQ(image.at(x, y), p.colour) << p.name << " at frame " << frame;
            }
        }
    }
}

// Frames differ only in the marker track and the counter: everything a probe looks at stays.
TEST(TestCardTest, MarkerMovesAndCounterChangesBetweenFrames) {
    TestCard card(1080, 1920, "1080X1920");
    const Image first = card.render(0);
    const Image second = card.render(1);
    EXPECT_NE(card.markerX(0), card.markerX(1));

    int changedAbove = 0, changedTrack = 0, changedBelow = 0;
    for (int y = 0; y < 1920; ++y) {
        for (int x = 0; x < 1080; ++x) {
            if (first.at(x, y) == second.at(x, y)) continue;
            if (y < 1920 * 6 / 8)
                ++changedAbove;
            else if (y < 1920 * 7 / 8)
                ++changedTrack;
            else
                ++changedBelow;
        }
    }
    EXPECT_EQ(changedAbove, 0);
    EXPECT_GT(changedTrack, 0);
    EXPECT_GT(changedBelow, 0);

    // The marker is drawn where markerX says.
    const int trackMiddle = (1920 * 6 / 8 + 1920 * 7 / 8) / 2;
    EXPECT_EQ(second.at(card.markerX(1) + 1, trackMiddle), TestCard::kMarker);
    EXPECT_NE(second.at(card.markerX(0), trackMiddle), TestCard::kMarker);
}

bool samePixels(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), sizeof(Rgba) * size_t(a.width())) != 0) return false;
    }
    return true;
}

bool inside(const Region& region, int x, int y) {
    for (const Rect& r : region) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    }
    return false;
}

// Each render restores only what the last one drew: whatever came before, a frame's picture is
// the one that a fresh card draws for it. The jump to frame 1000000 widens the counter by a
// digit, and the jump back narrows it again.
TEST(TestCardTest, EachFrameIsTheSameWhateverWasRenderedBefore) {
    for (const Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        TestCard card(s.width, s.height, "PANEL");
        for (uint64_t frame : {0ull, 1ull, 2ull, 63ull, 999999ull, 1000000ull, 3ull}) {
            TestCard fresh(s.width, s.height, "PANEL");
            EXPECT_TRUE(samePixels(card.render(frame), fresh.render(frame))) << "frame " << frame;
        }
    }
}

// The damage that the composer sends: every pixel that changed lies inside it, whatever the
// frames in between (9 to 10 carries a digit, 999999 to 1000000 lengthens the counter).
TEST(TestCardTest, LastChangeHoldsEveryPixelThatChanged) {
    for (const Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        TestCard card(s.width, s.height, "PANEL");
        EXPECT_TRUE(card.lastChange().isEmpty()) << "nothing rendered yet";
        Image previous = card.render(0);
        uint64_t last = 0;
        EXPECT_EQ(card.lastChange(), Region(Rect(s.width, s.height)));
        for (uint64_t frame : {1ull, 2ull, 9ull, 10ull, 64ull, 999999ull, 1000000ull, 5ull}) {
            const Image& image = card.render(frame);
            const Region change = card.lastChange();
            int changedOutside = 0;
            for (int y = 0; y < s.height; ++y) {
                for (int x = 0; x < s.width; ++x) {
                    if (image.at(x, y) != previous.at(x, y) && !inside(change, x, y)) {
                        ++changedOutside;
                    }
                }
            }
            EXPECT_EQ(changedOutside, 0) << "frame " << frame;
            int64_t area = 0;
            for (const Rect& r : change) area += int64_t(r.width()) * r.height();
            // From one frame to the next, on a card of some size, the change is a small part.
            if (frame == last + 1 && s.width >= 200 && s.height >= 200 &&
                TestCard::counterText(frame).size() == TestCard::counterText(last).size()) {
                EXPECT_LE(area, int64_t(s.width) * s.height / 16) << "frame " << frame;
            }
            last = frame;
            previous = image;
        }
    }
}

TEST(TestCardTest, MarkerWrapsInsideTheTrack) {
    TestCard card(200, 100, "");
    for (uint64_t frame : {0ull, 63ull, 64ull, 1000001ull, ~0ull / 2}) {
        const int x = card.markerX(frame);
        EXPECT_GE(x, 0) << frame;
        EXPECT_LT(x, 200) << frame;
    }
}

TEST(TestCardTest, CounterIsZeroPadded) {
    EXPECT_EQ(TestCard::counterText(42), "FRAME 000042");
    EXPECT_EQ(TestCard::counterText(1234567), "FRAME 1234567");
}

TEST(BitmapFontTest, CoversEveryLabelOfTheCard) {
    for (const char* text :
         {"REMOTE SCREEN TEST CARD", "RED", "GREEN", "BLUE", "WHITE", "FRAME 0123456789",
          "1080X1920 RGBA_8888 ROT 90", "RGB_565 .:-/=#()"}) {
        for (const char* c = text; *c; ++c)
            EXPECT_TRUE(BitmapFont::hasGlyph(*c)) << "'" << *c << "'";
    }
}

TEST(BitmapFontTest, DrawsInsideItsBoxAndClipsAtTheEdge) {
    Image image(40, 20, Rgba{0, 0, 0, 255});
    const Rgba ink{255, 255, 255, 255};
    BitmapFont::draw(image, 2, 3, "H1", 2, ink);
    int inside = 0, outside = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool box = x >= 2 && x < 2 + BitmapFont::textWidth("H1", 2) && y >= 3 &&
                             y < 3 + BitmapFont::textHeight(2);
            if (image.at(x, y) == ink) (box ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
    // Text running off every edge must not write outside the picture.
    BitmapFont::draw(image, -7, -5, "WIDE TEXT OFF THE EDGE", 3, ink);
    BitmapFont::draw(image, 35, 15, "X", 4, ink);
}

}  // namespace
}  // namespace rds
