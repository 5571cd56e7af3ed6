// An 8-bit RGBA picture in memory: what the tools render, decode and save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rds {

struct Rgba {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Rgba& o) const { return !(*this == o); }
};

// Rows top to bottom, no padding between them.
class Image {
  public:
    Image() = default;
    Image(int width, int height, Rgba fill = {});

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    bool empty() const { return mPixels.empty(); }

    Rgba& at(int x, int y) { return mPixels[size_t(y) * size_t(mWidth) + size_t(x)]; }
    const Rgba& at(int x, int y) const { return mPixels[size_t(y) * size_t(mWidth) + size_t(x)]; }
    Rgba* row(int y) { return &mPixels[size_t(y) * size_t(mWidth)]; }
    const Rgba* row(int y) const { return &mPixels[size_t(y) * size_t(mWidth)]; }

    // Fills the rectangle [x0, x1) x [y0, y1), clipped to the picture.
    void fill(int x0, int y0, int x1, int y1, Rgba colour);

    // This picture resampled to width x height by taking the nearest pixel.
    Image scaled(int width, int height) const;

  private:
    int mWidth = 0;
    int mHeight = 0;
    std::vector<Rgba> mPixels;
};

}  // namespace rds
