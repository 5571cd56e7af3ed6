/*
 * Checks the conversion between 8-bit RGBA colours and packed pixels of different layouts, from
 * single channels up to whole frames. Fixed byte patterns pin down what the codec stores and
 * loads, and the channel arithmetic is tried at lengths from 1 to 16 bits. The frame tests then
 * take the codec's own pixel-by-pixel reading as the truth for decodeFrame, so they mean little
 * unless the golden bytes hold. Bad layouts and frames that do not fit their buffer have to be
 * refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/PixelCodec.h"

namespace rds {
namespace {

using android::PixelFormatDetail;

// Bytes per pixel come first, then offset and length in bits for red, green, blue and alpha.
// Offsets count from the lowest bit of the pixel, whose lowest byte is stored first. A length of 0
// means the channel is absent, as alpha is in kRgb565 and kRgb888.
const PixelFormatDetail kRgba8888{4, 0, 8, 8, 8, 16, 8, 24, 8};
const PixelFormatDetail kRgb565{2, 11, 5, 5, 6, 0, 5, 0, 0};
const PixelFormatDetail kBgra8888{4, 16, 8, 8, 8, 0, 8, 24, 8};
const PixelFormatDetail kRgb888{3, 16, 8, 8, 8, 0, 8, 0, 0};

struct GoldenCase {
    const char* name;
    PixelFormatDetail layout;
    Rgba colour;
    std::vector<uint8_t> bytes;  // as stored, lowest address first
};

// The bytes a client finds in the frame: a red/blue or byte-order mistake changes them.
TEST(PixelCodecTest, StoresGoldenBytes) {
    // Full red in RGB_565 is 31 << 11 = 0xf800, stored as 00 f8; full green is 63 << 5 = 0x07e0,
    // stored as e0 07.
    const GoldenCase cases[] = {
            {"RGBA_8888 red is byte 0", kRgba8888, {255, 0, 0, 255}, {0xff, 0x00, 0x00, 0xff}},
            {"RGBA_8888 blue is byte 2", kRgba8888, {0, 0, 255, 255}, {0x00, 0x00, 0xff, 0xff}},
            {"RGBA_8888 keeps alpha", kRgba8888, {1, 2, 3, 4}, {1, 2, 3, 4}},
            {"RGB_565 red is bits 11-15", kRgb565, {255, 0, 0, 255}, {0x00, 0xf8}},
            {"RGB_565 green is bits 5-10", kRgb565, {0, 255, 0, 255}, {0xe0, 0x07}},
            {"RGB_565 blue is bits 0-4", kRgb565, {0, 0, 255, 255}, {0x1f, 0x00}},
            {"BGRA_8888 red is byte 2", kBgra8888, {255, 0, 0, 255}, {0x00, 0x00, 0xff, 0xff}},
            {"24-bit red is byte 2", kRgb888, {255, 0, 0, 255}, {0x00, 0x00, 0xff}},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelCodec codec(c.layout);
        // The filler occurs in none of the expected bytes, so a byte that store() leaves untouched
        // shows up in the comparison.
        std::vector<uint8_t> stored(size_t(codec.bytesPerPixel()), 0xaa);
        codec.store(stored.data(), c.colour);
        EXPECT_EQ(stored, c.bytes);
        // Loads the golden bytes, not the stored ones, so that matching mistakes in store() and
        // load() cannot cancel out. Alpha is left out because some of these layouts have none.
        const Rgba back = codec.load(c.bytes.data());
        EXPECT_EQ(back.r, c.colour.r);
        EXPECT_EQ(back.g, c.colour.g);
        EXPECT_EQ(back.b, c.colour.b);
    }
}

TEST(PixelCodecTest, PixelWithoutAlphaReadsOpaque) {
    const uint8_t black565[2] = {0, 0};
    EXPECT_EQ(PixelCodec(kRgb565).load(black565), (Rgba{0, 0, 0, 255}));
}

// Full and zero intensity must survive every channel length exactly, and the middle must not
// drift by more than one step of the shorter channel.
TEST(PixelCodecTest, ChannelsRoundTripAtEveryLength) {
    for (int length = 1; length <= 16; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(PixelCodec::expand(PixelCodec::quantise(0, length), length), 0);
        EXPECT_EQ(PixelCodec::expand(PixelCodec::quantise(255, length), length), 255);
        // The tolerance for a 5-bit channel is 256 >> 5 = 8, for a 1-bit channel 128. From 8 bits
        // up it stays at 1.
        const int step = length >= 8 ? 1 : 256 >> length;
        for (int v = 0; v < 256; v += 17) {
            const int back = PixelCodec::expand(PixelCodec::quantise(uint8_t(v), length), length);
            EXPECT_LE(std::abs(back - v), step) << "value " << v;
        }
    }
    // Pins the raw channel values, which a round trip alone would not: quantise() and expand()
    // could share a wrong scale.
    EXPECT_EQ(PixelCodec::quantise(255, 5), 31u);
    EXPECT_EQ(PixelCodec::quantise(255, 6), 63u);
}

TEST(PixelCodecTest, RejectsLayoutsItCannotRead) {
    struct Case {
        const char* name;
        PixelFormatDetail layout;
    };
    // A channel's offset plus its length must not exceed the pixel's bits: alpha at 28 + 8 = 36
    // passes 32, red at 12 + 5 = 17 passes 16.
    const Case cases[] = {
            {"no bytes per pixel", {0, 0, 8, 8, 8, 16, 8, 24, 8}},
            {"five bytes per pixel", {5, 0, 8, 8, 8, 16, 8, 24, 8}},
            {"bits given for bytes", {32, 0, 8, 8, 8, 16, 8, 24, 8}},
            {"alpha past a 32-bit pixel", {4, 0, 8, 8, 8, 16, 8, 28, 8}},
            {"red past a 16-bit pixel", {2, 12, 5, 5, 6, 0, 5, 0, 0}},
            {"negative offset", {2, -1, 5, 5, 6, 0, 5, 0, 0}},
            {"negative length", {2, 11, -5, 5, 6, 0, 5, 0, 0}},
            {"no colour channel", {4, 0, 0, 0, 0, 0, 0, 24, 8}},
            {"all zero, as a service that never filled it", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(PixelCodec::validate(c.layout, &error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // These layouts have a channel that ends exactly on the pixel's last bit, such as 11 + 5 = 16,
    // which must still be accepted.
    for (const auto& good : {kRgba8888, kRgb565, kBgra8888, kRgb888}) {
        EXPECT_TRUE(PixelCodec::validate(good, &error)) << error;
    }
}

TEST(PixelCodecTest, DecodesRowsInOrder) {
    // 2x2 RGB_565 frame: red, green / blue, white.
    const uint8_t frame[] = {0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0xff, 0xff};
    Image image;
    std::string error;
    ASSERT_TRUE(decodeFrame(frame, sizeof frame, 2, 2, kRgb565, &image, &error)) << error;
    EXPECT_EQ(image.at(0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(image.at(1, 0), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(image.at(0, 1), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(image.at(1, 1), (Rgba{255, 255, 255, 255}));
}

// Whatever path a layout takes (RGBA_8888 is copied as it is), the picture is what the codec
// reads pixel by pixel, alpha included; an image of another size is replaced, one of the same
// size is overwritten whole.
TEST(PixelCodecTest, DecodesEveryLayoutAsItsCodecReadsEachPixel) {
    struct Case {
        PixelFormatDetail layout;
        int width;  // odd: rows of 565 pixels do not end on a 4-byte boundary
        int height;
    };
    // A 16-bit frame of more than 65536 pixels is read through a table of every value.
    for (const Case& c : {Case{kRgba8888, 5, 3}, Case{kRgb565, 5, 3}, Case{kRgb565, 301, 299},
                          Case{kBgra8888, 5, 3}, Case{kRgb888, 5, 3}}) {
        SCOPED_TRACE(std::to_string(c.layout.bpp) + " bytes, " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        // Four bytes per pixel whatever the layout, so the smaller formats also show that surplus
        // bytes after the frame are accepted.
        std::vector<uint8_t> frame(size_t(c.width) * size_t(c.height) * 4);
        // Adding i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte
        // 256 is 1. A read from the wrong row is then less likely to match by chance.
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 37 + i / 251);
        const PixelCodec codec(c.layout);
        // The image starts out empty, of another size, or of the right size with a filler colour
        // that would remain wherever a pixel was not written.
        for (Image image : {Image(), Image(2, 9), Image(c.width, c.height, Rgba{1, 2, 3, 4})}) {
            std::string error;
            ASSERT_TRUE(decodeFrame(frame.data(), frame.size(), c.width, c.height, c.layout, &image,
                                    &error))
                    << error;
            ASSERT_EQ(image.width(), c.width);
            ASSERT_EQ(image.height(), c.height);
            // Counted instead of checked one by one, since a broken layout could otherwise print
            // up to 89999 failures.
            int wrong = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const size_t at =
                            (size_t(y) * size_t(c.width) + size_t(x)) * size_t(c.layout.bpp);
                    if (image.at(x, y) != codec.load(frame.data() + at)) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(PixelCodecTest, RefusesFramesLargerThanTheChannel) {
    // 63 bytes, one short of the 64 that a 4x4 frame of 4-byte pixels takes.
    std::vector<uint8_t> frame(4 * 4 * 4 - 1);
    Image image;
    std::string error;
    EXPECT_FALSE(decodeFrame(frame.data(), frame.size(), 4, 4, kRgba8888, &image, &error));
    EXPECT_NE(error.find("64 bytes"), std::string::npos) << error;
    EXPECT_FALSE(decodeFrame(nullptr, 0, 1, 1, kRgba8888, &image, &error));
    // A width of 0 needs no bytes and would fit the buffer, and -1 times -1 gives one pixel, which
    // would fit too. Each dimension therefore has to be checked by itself, not just their product.
    EXPECT_FALSE(decodeFrame(frame.data(), frame.size(), 0, 4, kRgba8888, &image, &error));
    EXPECT_FALSE(decodeFrame(frame.data(), frame.size(), -1, -1, kRgba8888, &image, &error));
}

}  // namespace
}  // namespace rds
