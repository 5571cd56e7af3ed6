/*
 * Wraps another scene and draws the current time over its picture. Each render advances the inner
 * scene, copies the rectangles it reports as changed onto a separate canvas and draws the stamp
 * there. The stamp's row joins the reported change, so a reader of lastChange picks up both.
 */
#include "composer/StampedScene.h"

#include <algorithm>
#include <cstring>

namespace rds {

StampedScene::StampedScene(std::unique_ptr<Scene> scene)
    : mScene(std::move(scene)),
      mPlace(stampPlace(mScene->width(), mScene->height())),
      mCanvas(mScene->width(), mScene->height()) {}

const Image& StampedScene::render(uint64_t frame) {
    const Image& picture = mScene->render(frame);
    mLastChange = mScene->lastChange();
    // Clipping keeps memcpy inside both pictures, which share one size, and skipping an empty span
    // keeps the length from wrapping as a size_t.
    for (const android::Rect& r : mLastChange) {
        const int left = std::max(0, r.left);
        const int right = std::min(mCanvas.width(), r.right);
        if (left >= right) continue;
        for (int y = std::max(0, r.top); y < std::min(mCanvas.height(), r.bottom); ++y) {
            std::memcpy(mCanvas.row(y) + left, picture.row(y) + left,
                        size_t(right - left) * sizeof(Rgba));
        }
    }
    drawStamp(mCanvas, mPlace, stampNow());
    mLastChange.orSelf(android::Rect(mPlace.x, mPlace.y, mPlace.x + kStampCells * mPlace.cell,
                                     mPlace.y + mPlace.cell));
    return mCanvas;
}

}  // namespace rds
