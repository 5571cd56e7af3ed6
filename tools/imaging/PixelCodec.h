// Reads and writes pixels laid out as a PixelFormatDetail describes them: bpp bytes per pixel,
// stored little-endian, each channel at its bit offset with its bit length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <remotedesktop/RemoteDesktopTypes.h>

#include "imaging/Image.h"

namespace rds {

// The layout of RGBA_8888, which is how an Rgba lies in memory: red in the lowest byte.
constexpr android::PixelFormatDetail kRgba8888Layout{4, 0, 8, 8, 8, 16, 8, 24, 8};

class PixelCodec {
  public:
    // A layout can be read when bpp is 1 to 4, at least one colour channel has bits, and every
    // channel lies inside the pixel. A service that handed back anything else is not trusted.
    static bool validate(const android::PixelFormatDetail& layout, std::string* error);

    // layout must pass validate().
    explicit PixelCodec(const android::PixelFormatDetail& layout);

    int bytesPerPixel() const { return mBytes; }

    uint32_t pack(Rgba colour) const;
    // A pixel without alpha bits reads as opaque.
    Rgba unpack(uint32_t value) const;

    void store(uint8_t* dst, Rgba colour) const;
    Rgba load(const uint8_t* src) const;

    // One channel between 8 bits and length bits, rounding to the nearest level, so that full
    // and zero intensity survive every length exactly.
    static uint32_t quantise(uint8_t value, int length);
    static uint8_t expand(uint32_t value, int length);

  private:
    struct Channel {
        int offset = 0;
        int length = 0;
    };

    int mBytes;
    Channel mRed, mGreen, mBlue, mAlpha;
};

// Decodes a frame of width x height pixels, rows packed without padding, into out, whose
// pixels are reused when it has that size already. A frame in kRgba8888Layout is copied as it
// is.
bool decodeFrame(const uint8_t* data, size_t size, int width, int height,
                 const android::PixelFormatDetail& layout, Image* out, std::string* error);

}  // namespace rds
