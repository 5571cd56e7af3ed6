/*
 * Keeps a region as a plain list of rectangles and carries it through a Parcel as a count followed
 * by four edges per rectangle. Non-empty rectangles are appended as given, neither merged nor
 * clipped. They may therefore overlap, and adding up their areas can count pixels twice.
 */
#include <ui/Region.h>

#include <algorithm>

#include <binder/Parcel.h>

namespace android {

Region::Region(const Rect& rect) {
    orSelf(rect);
}

Region& Region::orSelf(const Rect& rect) {
    if (!rect.isEmpty()) mRects.push_back(rect);
    return *this;
}

bool Region::isEmpty() const {
    return mRects.empty();
}

// The smallest rectangle around them all, gaps included: (0,0,10,10) and (20,5,30,40) give
// (0,0,30,40).
Rect Region::getBounds() const {
    if (mRects.empty()) return Rect();
    Rect bounds = mRects.front();
    for (const Rect& r : mRects) {
        bounds.left = std::min(bounds.left, r.left);
        bounds.top = std::min(bounds.top, r.top);
        bounds.right = std::max(bounds.right, r.right);
        bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    return bounds;
}

status_t Region::writeToParcel(Parcel* parcel) const {
    parcel->writeInt32(int32_t(mRects.size()));
    for (const Rect& r : mRects) {
        parcel->writeInt32(r.left);
        parcel->writeInt32(r.top);
        parcel->writeInt32(r.right);
        parcel->writeInt32(r.bottom);
    }
    return OK;
}

// The old rectangles are dropped first and the new ones moved in only once all have been read, so
// a failure leaves the region empty, not half filled.
status_t Region::readFromParcel(const Parcel& parcel) {
    mRects.clear();
    int32_t count = 0;
    status_t status = parcel.readInt32(&count);
    if (status != OK) return status;
    // Checked before the allocation below, whose size comes straight from the parcel.
    if (count < 0 || size_t(count) > kMaxRects) return BAD_VALUE;
    std::vector<Rect> rects(static_cast<size_t>(count));
    for (Rect& r : rects) {
        if ((status = parcel.readInt32(&r.left)) != OK ||
            (status = parcel.readInt32(&r.top)) != OK ||
            (status = parcel.readInt32(&r.right)) != OK ||
            (status = parcel.readInt32(&r.bottom)) != OK) {
            return status;
        }
    }
    mRects = std::move(rects);
    return OK;
}

}  // namespace android
