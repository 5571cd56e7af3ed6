// The rows of a part of a frame held in memory, as a PNG writer takes them: the frame's own
// bytes when its layout is RGBA_8888, otherwise each row decoded into a buffer of one row. No
// copy of the whole frame is made, so the frame must not change while its rows are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <remotedesktop/RemoteDesktopTypes.h>
#include <ui/Rect.h>

#include "imaging/PictureRows.h"
#include "imaging/PixelCodec.h"

namespace rds {

class FrameRows final : public PictureRows {
  public:
    // data holds size bytes of a frame of frameWidth x frameHeight pixels of layout, rows packed
    // without padding; part, in the frame's coordinates, is the picture. Null with *error when
    // the layout cannot be read, the frame needs more than size bytes, or part is empty or not
    // inside the frame.
    static std::unique_ptr<FrameRows> open(const uint8_t* data, size_t size, int frameWidth,
                                           int frameHeight,
                                           const android::PixelFormatDetail& layout,
                                           const android::Rect& part, std::string* error);

    int width() const override { return mPart.width(); }
    int height() const override { return mPart.height(); }
    const uint8_t* row(int y) override;

  private:
    FrameRows(const uint8_t* data, int frameWidth, const android::PixelFormatDetail& layout,
              const android::Rect& part);

    const uint8_t* mData;
    size_t mFrameRowBytes;
    android::Rect mPart;
    PixelCodec mCodec;
    bool mAsIs;                // RGBA_8888: rows are the frame's bytes
    std::vector<Rgba> mRow;    // a decoded row
    std::vector<Rgba> mTable;  // every 16-bit pixel value decoded, for a large part
};

}  // namespace rds
