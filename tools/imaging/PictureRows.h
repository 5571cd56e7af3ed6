// A picture handed over one row at a time, top to bottom, so that a writer needs no copy of it
// whole: the rows may lie in a frame that is mapped, or be decoded one by one.
#pragma once

#include <cstdint>

#include "imaging/Image.h"

namespace rds {

class PictureRows {
  public:
    virtual ~PictureRows() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Row y (0 <= y < height): width pixels of 4 bytes, red, green, blue and alpha (an Rgba's
    // layout), valid until the next call.
    virtual const uint8_t* row(int y) = 0;
};

// The rows of a picture in memory.
class ImageRows final : public PictureRows {
  public:
    explicit ImageRows(const Image& image) : mImage(image) {}
    int width() const override { return mImage.width(); }
    int height() const override { return mImage.height(); }
    const uint8_t* row(int y) override {
        static_assert(sizeof(Rgba) == 4, "Rgba must be one RGBA_8888 pixel");
        return reinterpret_cast<const uint8_t*>(mImage.row(y));
    }

  private:
    const Image& mImage;
};

}  // namespace rds
