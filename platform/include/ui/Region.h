// A region of the screen as a list of rectangles.
//
// Parcel layout: int32 count, then count rectangles of four int32 (left, top, right, bottom).
#pragma once

#include <cstddef>
#include <vector>

#include <ui/Rect.h>
#include <utils/Errors.h>

namespace android {

class Parcel;

class Region {
  public:
    // More rectangles than this in a parcel is a malformed region.
    static constexpr size_t kMaxRects = 4096;

    Region() = default;
    explicit Region(const Rect& rect);

    Region& orSelf(const Rect& rect);
    bool isEmpty() const;
    Rect getBounds() const;
    const std::vector<Rect>& rects() const { return mRects; }
    std::vector<Rect>::const_iterator begin() const { return mRects.begin(); }
    std::vector<Rect>::const_iterator end() const { return mRects.end(); }

    bool operator==(const Region& o) const { return mRects == o.mRects; }
    bool operator!=(const Region& o) const { return !(*this == o); }

    status_t writeToParcel(Parcel* parcel) const;
    // On failure the region is left empty.
    status_t readFromParcel(const Parcel& parcel);

  private:
    std::vector<Rect> mRects;
};

}  // namespace android
