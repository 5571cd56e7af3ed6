/*
 * Packs colours into pixel values of one to four bytes and back, and decodes whole frames into an
 * Image. validate has to accept a layout before a codec is built from it, since the shifts and
 * masks take offsets and lengths as given. Single pixels go through pack and store, or load and
 * unpack, while decodeFrame gets its rows from FrameRows.
 */
#include "imaging/PixelCodec.h"

#include <cstring>
#include <memory>

#include "imaging/FrameRows.h"

namespace rds {

namespace {

// A length of 0 means that the channel is absent, so its offset is not looked at. In a 16-bit
// pixel, offset 11 with length 5 just fits (11 + 5 = 16), while offset 12 would not.
bool channelFits(const char* name, int offset, int length, int bits, std::string* error) {
    if (length == 0) return true;
    if (offset >= 0 && length > 0 && length <= 16 && offset + length <= bits) return true;
    *error = std::string(name) + " channel (offset " + std::to_string(offset) + ", length " +
             std::to_string(length) + ") does not fit a " + std::to_string(bits) + "-bit pixel";
    return false;
}

}  // namespace

bool PixelCodec::validate(const android::PixelFormatDetail& l, std::string* error) {
    if (l.bpp < 1 || l.bpp > 4) {
        *error = "unsupported bytes per pixel " + std::to_string(l.bpp);
        return false;
    }
    const int bits = l.bpp * 8;
    if (!channelFits("red", l.redOffset, l.redLength, bits, error) ||
        !channelFits("green", l.greenOffset, l.greenLength, bits, error) ||
        !channelFits("blue", l.blueOffset, l.blueLength, bits, error) ||
        !channelFits("alpha", l.alphaOffset, l.alphaLength, bits, error)) {
        return false;
    }
    if (l.redLength == 0 && l.greenLength == 0 && l.blueLength == 0) {
        *error = "the layout has no colour channel";
        return false;
    }
    return true;
}

PixelCodec::PixelCodec(const android::PixelFormatDetail& l)
    : mBytes(l.bpp),
      mRed{l.redOffset, l.redLength},
      mGreen{l.greenOffset, l.greenLength},
      mBlue{l.blueOffset, l.blueLength},
      mAlpha{l.alphaOffset, l.alphaLength} {}

// Scales by max / 255, adding about half the divisor to round: 128 at 5 bits gives (128 * 31 +
// 127) / 255 = 16. From 8 bits up the value moves to the top bits, so 255 at 10 bits is 1020.
uint32_t PixelCodec::quantise(uint8_t value, int length) {
    if (length <= 0) return 0;
    if (length >= 8) return uint32_t(value) << (length - 8);
    const uint32_t max = (1u << length) - 1;
    return (uint32_t(value) * max + 127) / 255;
}

// Undoes quantise up to rounding: 16 at 5 bits gives (16 * 255 + 15) / 31 = 132, and 1020 at 10
// bits gives 255 again.
uint8_t PixelCodec::expand(uint32_t value, int length) {
    if (length <= 0) return 0;
    if (length >= 8) return uint8_t(value >> (length - 8));
    const uint32_t max = (1u << length) - 1;
    return uint8_t((value * 255 + max / 2) / max);
}

uint32_t PixelCodec::pack(Rgba c) const {
    return quantise(c.r, mRed.length) << mRed.offset |
           quantise(c.g, mGreen.length) << mGreen.offset |
           quantise(c.b, mBlue.length) << mBlue.offset |
           quantise(c.a, mAlpha.length) << mAlpha.offset;
}

Rgba PixelCodec::unpack(uint32_t v) const {
    auto field = [v](const Channel& ch) {
        return ch.length == 0 ? 0u : (v >> ch.offset) & ((1u << ch.length) - 1);
    };
    Rgba c;
    c.r = expand(field(mRed), mRed.length);
    c.g = expand(field(mGreen), mGreen.length);
    c.b = expand(field(mBlue), mBlue.length);
    // expand turns a missing channel into 0, which as alpha would make the pixel fully
    // transparent.
    c.a = mAlpha.length == 0 ? 255 : expand(field(mAlpha), mAlpha.length);
    return c;
}

void PixelCodec::store(uint8_t* dst, Rgba colour) const {
    const uint32_t v = pack(colour);
    for (int i = 0; i < mBytes; ++i) dst[i] = uint8_t(v >> (8 * i));
}

Rgba PixelCodec::load(const uint8_t* src) const {
    uint32_t v = 0;
    for (int i = 0; i < mBytes; ++i) v |= uint32_t(src[i]) << (8 * i);
    return unpack(v);
}

bool decodeFrame(const uint8_t* data, size_t size, int width, int height,
                 const android::PixelFormatDetail& layout, Image* out, std::string* error) {
    // Opened before out is touched, so a refused frame leaves the picture as it was.
    const std::unique_ptr<FrameRows> rows =
            FrameRows::open(data, size, width, height, layout, android::Rect(width, height), error);
    if (rows == nullptr) return false;
    if (out->width() != width || out->height() != height) *out = Image(width, height);
    if (layout == kRgba8888Layout) {
        // One copy of the whole frame, which runs faster than one of each row.
        std::memcpy(out->row(0), data, sizeof(Rgba) * size_t(width) * size_t(height));
        return true;
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(out->row(y), rows->row(y), sizeof(Rgba) * size_t(width));
    }
    return true;
}

}  // namespace rds
