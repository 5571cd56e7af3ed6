// What the composer tells about a display.
#pragma once

#include <cstdint>

#include <ui/PixelFormat.h>

namespace android {

enum {
    DISPLAY_ORIENTATION_0 = 0,
    DISPLAY_ORIENTATION_90 = 1,
    DISPLAY_ORIENTATION_180 = 2,
    DISPLAY_ORIENTATION_270 = 3,
};

struct DisplayInfo {
    uint32_t w = 0;
    uint32_t h = 0;
    float xdpi = 0;
    float ydpi = 0;
    float fps = 0;
    float density = 0;
    uint8_t orientation = 0;
    bool secure = false;
    // Carried by this platform's build behind the standard members.
    PixelFormat pixelFormat = PIXEL_FORMAT_RGBA_8888;
};

}  // namespace android
