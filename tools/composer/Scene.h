// What the simulated display shows: a picture of the panel's logical size for each frame, and
// where each frame changed from the one before, as a composer knows its damage.
#pragma once

#include <cstdint>

#include <ui/Region.h>

#include "imaging/Image.h"

namespace rds {

class Scene {
  public:
    virtual ~Scene() = default;
    // The picture of frame number frame, at the scene's size. The reference stays valid until
    // the next call.
    virtual const Image& render(uint64_t frame) = 0;
    // The part of the picture that the last render() may have changed from the render before
    // it, in the scene's coordinates: the whole picture after the first render, and after every
    // render of a scene that cannot tell.
    virtual android::Region lastChange() const {
        return android::Region(android::Rect(width(), height()));
    }
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// A fixed picture, resampled to the panel once.
class StillScene : public Scene {
  public:
    StillScene(const Image& picture, int width, int height)
        : mPicture(picture.scaled(width, height)) {}

    const Image& render(uint64_t) override {
        mRenders += mRenders < 2 ? 1 : 0;
        return mPicture;
    }
    android::Region lastChange() const override {
        return mRenders == 1 ? android::Region(android::Rect(width(), height()))
                             : android::Region();
    }
    int width() const override { return mPicture.width(); }
    int height() const override { return mPicture.height(); }

  private:
    Image mPicture;
    int mRenders = 0;  // counted up to 2: only the first render changes anything
};

}  // namespace rds
