// A scene with the wall-clock time of each frame's making drawn over it (imaging/TimeStamp.h),
// for the benchmarks' latency from the composer to a viewer. Only what the scene changed and
// the stamp are copied, so a still scene stays nearly still.
#pragma once

#include <memory>

#include "composer/Scene.h"
#include "imaging/TimeStamp.h"

namespace rds {

class StampedScene : public Scene {
  public:
    explicit StampedScene(std::unique_ptr<Scene> scene);

    const Image& render(uint64_t frame) override;
    android::Region lastChange() const override { return mLastChange; }
    int width() const override { return mScene->width(); }
    int height() const override { return mScene->height(); }

  private:
    std::unique_ptr<Scene> mScene;
    const StampPlace mPlace;
    Image mCanvas;
    android::Region mLastChange;
};

}  // namespace rds
