// Writes a scene's picture into a session's frame: resampled to the frame's size (nearest
// pixel) and packed in the session's pixel layout.
#pragma once

#include <cstdint>

#include <remotedesktop/RemoteDesktopTypes.h>
#include <ui/PixelFormat.h>
#include <ui/Rect.h>

#include "imaging/PixelCodec.h"

namespace rds {

// The layout in which the composer writes frames of a platform pixel format; false for a
// format it does not write.
bool layoutForFormat(android::PixelFormat format, android::PixelFormatDetail* layout);

class FrameWriter {
  public:
    // base holds width x height pixels of layout, rows packed without padding.
    FrameWriter(uint8_t* base, int width, int height, const android::PixelFormatDetail& layout);

    int width() const { return mWidth; }
    int height() const { return mHeight; }

    // Writes the pixels of rect (already inside the frame) from picture, which stands for the
    // whole frame whatever its own size.
    void write(const Image& picture, const android::Rect& rect);

  private:
    uint8_t* mBase;
    int mWidth;
    int mHeight;
    PixelCodec mCodec;
    bool mRgba8888;
};

}  // namespace rds
