/*
 * Maps a platform pixel format to a byte layout and fills rectangles of a frame from a picture of
 * any size. The constructor settles once whether the layout is kRgba8888Layout; write then picks
 * the cheapest of three ways: copying whole row pieces, storing four bytes per pixel, or packing
 * through the codec.
 */
#include "composer/FrameWriter.h"

#include <cstring>
#include <vector>

namespace rds {

bool layoutForFormat(android::PixelFormat format, android::PixelFormatDetail* layout) {
    switch (format) {
        case android::PIXEL_FORMAT_RGBA_8888:
            *layout = kRgba8888Layout;
            return true;
        // Two bytes a pixel: red in 5 bits from bit 11, green in 6 from bit 5, blue in 5 from bit
        // 0, no alpha.
        case android::PIXEL_FORMAT_RGB_565:
            *layout = {2, 11, 5, 5, 6, 0, 5, 0, 0};
            return true;
        default:
            return false;
    }
}

FrameWriter::FrameWriter(uint8_t* base, int width, int height,
                         const android::PixelFormatDetail& layout)
    : mBase(base),
      mWidth(width),
      mHeight(height),
      mCodec(layout),
      mRgba8888(layout == kRgba8888Layout) {}

void FrameWriter::write(const Image& picture, const android::Rect& rect) {
    const int bpp = mCodec.bytesPerPixel();
    // A picture of the frame's width in kRgba8888Layout goes row by row as it is.
    const bool copyRows = mRgba8888 && picture.width() == mWidth;
    // Source columns are the same for every row, so they are worked out once. With a picture 200
    // wide and a frame 100 wide, frame column 30 reads picture column 60.
    std::vector<int> sourceX(copyRows ? 0 : size_t(rect.width()));
    for (size_t i = 0; i < sourceX.size(); ++i) {
        sourceX[i] = int(int64_t(rect.left + int(i)) * picture.width() / mWidth);
    }
    for (int y = rect.top; y < rect.bottom; ++y) {
        // Rows are scaled even when copied, since copyRows compares widths only.
        const Rgba* src = picture.row(int(int64_t(y) * picture.height() / mHeight));
        uint8_t* dst = mBase + (size_t(y) * size_t(mWidth) + size_t(rect.left)) * size_t(bpp);
        if (copyRows) {
            static_assert(sizeof(Rgba) == 4, "Rgba must be one RGBA_8888 pixel");
            std::memcpy(dst, src + rect.left, sizeof(Rgba) * size_t(rect.width()));
        } else if (mRgba8888) {
            for (int sx : sourceX) {
                const Rgba& p = src[sx];
                dst[0] = p.r;
                dst[1] = p.g;
                dst[2] = p.b;
                dst[3] = p.a;
                dst += 4;
            }
        } else {
            for (int sx : sourceX) {
                mCodec.store(dst, src[sx]);
                dst += bpp;
            }
        }
    }
}

}  // namespace rds
