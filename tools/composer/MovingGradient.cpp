#include "composer/MovingGradient.h"

namespace rds {

const Image& MovingGradient::render(uint64_t frame) {
    // Each channel's ramp moves by a step that no other channel shares, so that no pixel keeps
    // its colour from one frame to the next.
    const unsigned shift = unsigned(frame);
    for (int y = 0; y < mCanvas.height(); ++y) {
        Rgba* row = mCanvas.row(y);
        for (int x = 0; x < mCanvas.width(); ++x) {
            row[x] = Rgba{uint8_t(x + 5 * shift), uint8_t(y + 3 * shift),
                          uint8_t((x + y) / 2 + 7 * shift), 255};
        }
    }
    return mCanvas;
}

}  // namespace rds
