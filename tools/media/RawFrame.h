// A frame of packed RGB pixels as the encoders read it, and its name in GStreamer.
#pragma once

#include <cstdint>

namespace rds {

// Rows of width x bpp bytes, bit offsets as the service's PixelFormatDetail gives them (of a
// little-endian pixel value).
struct FrameShape {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bpp = 0;
    int redOffset = 0;
    int greenOffset = 0;
    int blueOffset = 0;
};

// The GStreamer name of the shape's packed RGB layout; null for one it has none for.
const char* rawVideoFormat(const FrameShape& shape);

}  // namespace rds
