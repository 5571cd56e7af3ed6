// A scene that changes in every pixel on every frame: diagonal colour ramps that slide along,
// as a video or a scrolling page does. For measuring what a full-frame change costs.
#pragma once

#include "composer/Scene.h"

namespace rds {

class MovingGradient : public Scene {
  public:
    MovingGradient(int width, int height) : mCanvas(width, height) {}

    const Image& render(uint64_t frame) override;
    int width() const override { return mCanvas.width(); }
    int height() const override { return mCanvas.height(); }

  private:
    Image mCanvas;
};

}  // namespace rds
