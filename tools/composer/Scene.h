// What the simulated display shows: a picture of the panel's logical size for each frame.
#pragma once

#include <cstdint>

#include "imaging/Image.h"

namespace rds {

class Scene {
  public:
    virtual ~Scene() = default;
    // The picture of frame number frame, at the scene's size. The reference stays valid until
    // the next call.
    virtual const Image& render(uint64_t frame) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// A fixed picture, resampled to the panel once.
class StillScene : public Scene {
  public:
    StillScene(const Image& picture, int width, int height)
        : mPicture(picture.scaled(width, height)) {}

    const Image& render(uint64_t) override { return mPicture; }
    int width() const override { return mPicture.width(); }
    int height() const override { return mPicture.height(); }

  private:
    Image mPicture;
};

}  // namespace rds
