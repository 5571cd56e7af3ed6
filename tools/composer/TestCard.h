// The animated test card that the simulated display shows by default: something a person can
// check at a glance, and a test can check at known points.
//
// Layout, in fractions of the card's width W and height H (it fits any size and aspect):
//   [0, H/8)       title band; corner blocks of W/12 x H/12 sit in the four corners: top-left
//                  yellow, top-right cyan, bottom-left magenta, bottom-right white, so that a
//                  flipped or rotated picture shows at once
//   [H/8, 5H/8)    four colour bars of W/4: red, green, blue, white, each labelled in black
//                  with its channel name, so that a red/blue swap reads "RED" on a blue bar
//   [5H/8, 6H/8)   grey ramp, eight steps from black to white
//   [6H/8, 7H/8)   black marker track; an orange marker moves right by W/64 every frame
//   [7H/8, H)      frame counter and the panel's description, in white
//
// The colours at the probe points have channels of 0 or 255 only: they survive every pixel
// layout, RGB_565 included, without rounding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "composer/Scene.h"

namespace rds {

class TestCard : public Scene {
  public:
    struct Probe {
        const char* name;
        double x;  // fraction of the width
        double y;  // fraction of the height
        Rgba colour;
    };
    static const std::array<Probe, 8>& probes();

    static constexpr Rgba kBackground{24, 24, 40, 255};
    static constexpr Rgba kMarker{255, 140, 0, 255};

    // description is printed under the frame counter (for instance the panel's size and format).
    TestCard(int width, int height, std::string description);

    // Draws frame's marker and counter over the last frame's, touching only the pixels that
    // differ: the columns that the marker leaves and enters, the counter's digits that change.
    const Image& render(uint64_t frame) override;
    // After the first render: the marker's last and new place and the counter's changed
    // characters (its whole box when its length changed).
    android::Region lastChange() const override { return mLastChange; }
    int width() const override { return mCanvas.width(); }
    int height() const override { return mCanvas.height(); }

    // Left edge of the marker at frame.
    int markerX(uint64_t frame) const;
    static std::string counterText(uint64_t frame);

  private:
    void drawStatic();
    // Copies rect of the static picture back onto the canvas.
    void restore(const android::Rect& rect);
    // The columns of rect that other does not cover; both span the same rows.
    static std::vector<android::Rect> columnsOutside(const android::Rect& rect,
                                                     const android::Rect& other);

    Image mStatic;  // everything that does not move
    Image mCanvas;
    std::string mDescription;
    int mTrackTop, mTrackBottom, mMarkerTop, mMarkerSize, mMarkerStep;
    int mCounterTop, mCounterBottom, mCounterScale;
    // What the last render drew over the static picture; empty before the first.
    android::Rect mDrawnMarker, mDrawnCounter;
    std::string mDrawnCounterText;
    android::Region mLastChange;
};

}  // namespace rds
