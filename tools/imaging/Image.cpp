/*
 * Builds pictures of one colour, fills rectangles in them and makes resized copies. A negative
 * size counts as 0, which gives an empty picture.
 */
#include "imaging/Image.h"

#include <algorithm>

namespace rds {

Image::Image(int width, int height, Rgba fill)
    : mWidth(std::max(width, 0)),
      mHeight(std::max(height, 0)),
      mPixels(size_t(mWidth) * size_t(mHeight), fill) {}

void Image::fill(int x0, int y0, int x1, int y1, Rgba colour) {
    x0 = std::clamp(x0, 0, mWidth);
    x1 = std::clamp(x1, 0, mWidth);
    y0 = std::clamp(y0, 0, mHeight);
    y1 = std::clamp(y1, 0, mHeight);
    for (int y = y0; y < y1; ++y) std::fill(row(y) + x0, row(y) + x1, colour);
}

Image Image::scaled(int width, int height) const {
    Image out(width, height);
    if (empty() || out.empty()) return out;
    std::vector<int> sourceX(size_t(out.mWidth));
    // Rounds down, in 64 bits so that the product cannot overflow: scaling 2 pixels to 5 takes
    // columns 0, 0, 0, 1, 1, and the index stays below mWidth.
    for (int x = 0; x < out.mWidth; ++x) sourceX[size_t(x)] = int(int64_t(x) * mWidth / out.mWidth);
    for (int y = 0; y < out.mHeight; ++y) {
        const Rgba* src = row(int(int64_t(y) * mHeight / out.mHeight));
        Rgba* dst = out.row(y);
        for (int x = 0; x < out.mWidth; ++x) dst[x] = src[sourceX[size_t(x)]];
    }
    return out;
}

}  // namespace rds
