/*
 * Checks a frame and the wanted part of it once, in open, and then hands out the part's rows one
 * at a time. The constructor picks one of three ways to serve them: pointers into the frame
 * itself, a lookup table for large parts with two-byte pixels, or decoding pixel by pixel. row
 * relies on the checks in open and makes none of its own.
 */
#include "imaging/FrameRows.h"

namespace rds {

namespace {

constexpr uint32_t kTwoBytePixels = 1u << 16;

}  // namespace

std::unique_ptr<FrameRows> FrameRows::open(const uint8_t* data, size_t size, int frameWidth,
                                           int frameHeight,
                                           const android::PixelFormatDetail& layout,
                                           const android::Rect& part, std::string* error) {
    if (frameWidth <= 0 || frameHeight <= 0) {
        *error = "bad frame size " + std::to_string(frameWidth) + "x" + std::to_string(frameHeight);
        return nullptr;
    }
    if (!PixelCodec::validate(layout, error)) return nullptr;
    // In 64 bits, as the product can pass the int range: 32768 x 16384 pixels of 4 bytes are
    // 2147483648 bytes.
    const uint64_t needed = uint64_t(frameWidth) * uint64_t(frameHeight) * uint64_t(layout.bpp);
    if (data == nullptr || needed > size) {
        *error = "the frame needs " + std::to_string(needed) + " bytes but the channel holds " +
                 std::to_string(data == nullptr ? 0 : size);
        return nullptr;
    }
    if (part.isEmpty() || part.left < 0 || part.top < 0 || part.right > frameWidth ||
        part.bottom > frameHeight) {
        *error = "the part " + std::to_string(part.left) + "," + std::to_string(part.top) + " " +
                 std::to_string(part.width()) + "x" + std::to_string(part.height()) +
                 " is empty or not inside the " + std::to_string(frameWidth) + "x" +
                 std::to_string(frameHeight) + " frame";
        return nullptr;
    }
    return std::unique_ptr<FrameRows>(new FrameRows(data, frameWidth, layout, part));
}

FrameRows::FrameRows(const uint8_t* data, int frameWidth, const android::PixelFormatDetail& layout,
                     const android::Rect& part)
    : mData(data),
      mFrameRowBytes(size_t(frameWidth) * size_t(layout.bpp)),
      mPart(part),
      mCodec(layout),
      mAsIs(layout == kRgba8888Layout) {
    static_assert(sizeof(Rgba) == 4, "Rgba must be one RGBA_8888 pixel");
    if (mAsIs) return;
    mRow.resize(size_t(part.width()));
    // The table is built only above 65536 pixels: a 256x256 part is still unpacked pixel by pixel,
    // a 256x257 one gets the table.
    const uint64_t pixels = uint64_t(part.width()) * uint64_t(part.height());
    if (mCodec.bytesPerPixel() == 2 && pixels > kTwoBytePixels) {
        // Every 16-bit value unpacked once costs less than unpacking each pixel of a frame.
        mTable.resize(kTwoBytePixels);
        for (uint32_t v = 0; v < kTwoBytePixels; ++v) mTable[v] = mCodec.unpack(v);
    }
}

// y counts from the part's top, 0 to height() - 1. A decoded row lives in mRow and is overwritten
// by the next call, so use it before asking for another.
const uint8_t* FrameRows::row(int y) {
    const int bpp = mCodec.bytesPerPixel();
    // In a frame 100 pixels wide with 4-byte pixels, row 2 of a part at left 10, top 5 starts at
    // byte 7 * 400 + 40 = 2840.
    const uint8_t* src =
            mData + size_t(mPart.top + y) * mFrameRowBytes + size_t(mPart.left) * size_t(bpp);
    if (mAsIs) return src;
    Rgba* dst = mRow.data();
    const size_t width = mRow.size();
    if (!mTable.empty()) {
        // The low byte comes first: bytes 0x34 0x12 look up entry 0x1234.
        for (size_t x = 0; x < width; ++x, src += 2) {
            dst[x] = mTable[uint32_t(src[0]) | uint32_t(src[1]) << 8];
        }
    } else {
        for (size_t x = 0; x < width; ++x, src += bpp) dst[x] = mCodec.load(src);
    }
    return reinterpret_cast<const uint8_t*>(dst);
}

}  // namespace rds
