// The records and the format codes that the remote-desktop interface carries.
#pragma once

#include <cstdint>

namespace android {

// The caller's two flags; nonzero means set.
struct InternalConfig {
    uint8_t preferFB0 = 0;     // try the framebuffer device before the shared frame buffer
    uint8_t composerFlag = 0;  // passed on to the composer when the session starts
};

// How a pixel of the session's frames is laid out: bytes per pixel, then for each channel the
// bit position of its least significant bit and its number of bits.
struct PixelFormatDetail {
    int32_t bpp = 0;
    int32_t redOffset = 0;
    int32_t redLength = 0;
    int32_t greenOffset = 0;
    int32_t greenLength = 0;
    int32_t blueOffset = 0;
    int32_t blueLength = 0;
    int32_t alphaOffset = 0;
    int32_t alphaLength = 0;

    bool operator==(const PixelFormatDetail& o) const {
        return bpp == o.bpp && redOffset == o.redOffset && redLength == o.redLength &&
               greenOffset == o.greenOffset && greenLength == o.greenLength &&
               blueOffset == o.blueOffset && blueLength == o.blueLength &&
               alphaOffset == o.alphaOffset && alphaLength == o.alphaLength;
    }
    bool operator!=(const PixelFormatDetail& o) const { return !(*this == o); }
};

// The pixel-format codes that the interface carries both ways: a start's preferred format, and
// the format of the display and of the session in the replies.
enum ScreenFormat : int {
    SCREEN_FORMAT_UNKNOWN = 0,
    SCREEN_FORMAT_RGB_565 = 1,
    SCREEN_FORMAT_BGRA_8888 = 2,
    SCREEN_FORMAT_RGBA_8888 = 3,
};

// The kind of a session's frame descriptor.
enum FDType : int32_t {
    FD_TYPE_NONE = 0,
    FD_TYPE_FB0 = 1,
    FD_TYPE_SHARED_MEMORY = 2,
};

}  // namespace android
