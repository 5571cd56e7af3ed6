// The encoder's input kept between frames: the session's picture in I420 (BT.601, studio
// range), brought up to date one band of rows at a time, so that a frame in which a few rows
// changed costs the conversion of those rows only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/RawFrame.h"

namespace rds {

class I420Frame {
  public:
    // Whether shape's pixel layout and size can be converted (even sides, a layout of 32-bit
    // pixels with 8-bit channels or of RGB 565).
    static bool converts(const FrameShape& shape);

    explicit I420Frame(const FrameShape& shape);

    // Converts rows [top, bottom) of the shape's pixels, widened to whole pairs of rows.
    void update(int top, int bottom);
    const uint8_t* data() const { return mPlanes.data(); }
    size_t size() const { return mPlanes.size(); }

  private:
    static constexpr int kSplitRows = 256;
    // Rows [top, bottom), both even.
    void convertRows(int top, int bottom);

    const FrameShape mShape;
    std::vector<uint8_t> mPlanes;  // Y, then U, then V
};

}  // namespace rds
