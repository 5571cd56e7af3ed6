// The encoder's input conversion: every pixel layout the session can have gives the same
// BT.601 studio-range I420 for the same colours, and an update converts the rows it is given
// (widened to pairs) and no others.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vnc/webrtc/I420Frame.h"

namespace rds {
namespace {

struct Layout {
    const char* name;
    int bpp, red, green, blue;
};

// The pixel value of an 8-bit colour in a layout, little-endian.
void put(uint8_t* p, const Layout& l, int r, int g, int b) {
    uint32_t v;
    if (l.bpp == 4) {
        v = uint32_t(r) << l.red | uint32_t(g) << l.green | uint32_t(b) << l.blue;
    } else {
        v = uint32_t(r >> 3) << l.red | uint32_t(g >> 2) << l.green | uint32_t(b >> 3) << l.blue;
    }
    for (int i = 0; i < l.bpp; ++i) p[i] = uint8_t(v >> (8 * i));
}

TEST(I420FrameTest, EveryLayoutGivesTheSamePlanes) {
    const Layout layouts[] = {
            {"RGBA", 4, 0, 8, 16},  {"BGRA", 4, 16, 8, 0},   {"ABGR", 4, 24, 16, 8},
            {"ARGB", 4, 8, 16, 24}, {"RGB565", 2, 11, 5, 0}, {"BGR565", 2, 0, 5, 11},
    };
    // Channels of 0 and 255 only, which RGB 565 keeps exactly; each 2x2 block one colour.
    struct Colour {
        int r, g, b;
        int y, u, v;
    };
    const Colour colours[] = {{0, 0, 0, 16, 128, 128},
                              {255, 255, 255, 235, 128, 128},
                              {255, 0, 0, 82, 90, 240},
                              {0, 255, 0, 145, 54, 34},
                              {0, 0, 255, 41, 240, 110}};
    const int width = 10, height = 2;  // five blocks
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        std::vector<uint8_t> pixels(size_t(width * height * l.bpp));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Colour& c = colours[x / 2];
                put(&pixels[size_t((y * width + x) * l.bpp)], l, c.r, c.g, c.b);
            }
        }
        const FrameShape shape{pixels.data(), width, height, l.bpp, l.red, l.green, l.blue};
        ASSERT_TRUE(I420Frame::converts(shape));
        I420Frame frame(shape);
        frame.update(0, height);
        const uint8_t* yPlane = frame.data();
        const uint8_t* uPlane = yPlane + width * height;
        const uint8_t* vPlane = uPlane + width * height / 4;
        for (int block = 0; block < 5; ++block) {
            const Colour& c = colours[block];
            EXPECT_NEAR(yPlane[2 * block], c.y, 1) << "block " << block;
            EXPECT_NEAR(yPlane[width + 2 * block + 1], c.y, 1) << "block " << block;
            EXPECT_NEAR(uPlane[block], c.u, 1) << "block " << block;
            EXPECT_NEAR(vPlane[block], c.v, 1) << "block " << block;
        }
    }
}

TEST(I420FrameTest, RefusesWhatItCannotConvert) {
    uint8_t pixel[8] = {};
    EXPECT_FALSE(I420Frame::converts({pixel, 3, 2, 4, 0, 8, 16})) << "odd width";
    EXPECT_FALSE(I420Frame::converts({pixel, 2, 3, 4, 0, 8, 16})) << "odd height";
    EXPECT_FALSE(I420Frame::converts({pixel, 2, 2, 4, 0, 4, 16})) << "a channel across bytes";
    EXPECT_FALSE(I420Frame::converts({pixel, 2, 2, 3, 0, 8, 16})) << "24-bit pixels";
    EXPECT_FALSE(I420Frame::converts({pixel, 2, 2, 2, 10, 5, 0})) << "RGB 555";
}

TEST(I420FrameTest, AnUpdateTouchesItsRowPairsOnly) {
    // Tall enough to be converted in two halves at once.
    const int width = 8, height = 600;
    std::vector<uint8_t> pixels(size_t(width * height * 4), 255);
    const FrameShape shape{pixels.data(), width, height, 4, 0, 8, 16};
    I420Frame frame(shape);
    // Rows 101 to 102 widen to 100-103; the rest stay the black the frame starts with.
    frame.update(101, 103);
    for (int y = 0; y < height; ++y) {
        const int expected = y >= 100 && y < 104 ? 235 : 16;
        ASSERT_EQ(frame.data()[y * width], expected) << "row " << y;
    }
    frame.update(0, height);
    for (int y = 0; y < height; ++y) ASSERT_EQ(frame.data()[y * width + 7], 235) << "row " << y;
}

}  // namespace
}  // namespace rds
