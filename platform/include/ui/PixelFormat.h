// Pixel formats of the display system.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace android {

enum {
    PIXEL_FORMAT_UNKNOWN = 0,
    PIXEL_FORMAT_NONE = 0,
    PIXEL_FORMAT_CUSTOM = -4,
    PIXEL_FORMAT_TRANSLUCENT = -3,
    PIXEL_FORMAT_TRANSPARENT = -2,
    PIXEL_FORMAT_OPAQUE = -1,
    PIXEL_FORMAT_RGBA_8888 = 1,
    PIXEL_FORMAT_RGBX_8888 = 2,
    PIXEL_FORMAT_RGB_888 = 3,
    PIXEL_FORMAT_RGB_565 = 4,
    PIXEL_FORMAT_BGRA_8888 = 5,
    PIXEL_FORMAT_RGBA_5551 = 6,
    PIXEL_FORMAT_RGBA_4444 = 7,
    PIXEL_FORMAT_RGBA_FP16 = 0x16,
    PIXEL_FORMAT_RGBA_1010102 = 0x2B,
};

using PixelFormat = int32_t;

// Bytes per pixel of format; 0 for formats without a fixed size (and unknown ones).
ssize_t bytesPerPixel(PixelFormat format);

}  // namespace android
