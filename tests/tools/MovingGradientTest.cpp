#include <gtest/gtest.h>

#include "composer/MovingGradient.h"

namespace rds {
namespace {

// The benchmark's full-frame change holds only if no pixel keeps its colour between frames.
TEST(MovingGradientTest, EveryPixelChangesOnEveryFrame) {
    MovingGradient scene(300, 500);
    Image previous = scene.render(0);
    for (uint64_t frame = 1; frame < 80; ++frame) {
        const Image& next = scene.render(frame);
        for (int y = 0; y < next.height(); ++y) {
            for (int x = 0; x < next.width(); ++x) {
                ASSERT_NE(next.at(x, y), previous.at(x, y)) << x << "," << y << " frame " << frame;
            }
        }
        previous = next;
    }
    EXPECT_EQ(scene.lastChange().getBounds(), android::Rect(300, 500));
}

}  // namespace
}  // namespace rds
