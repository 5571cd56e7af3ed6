/*
 * Draws an animated picture whose still part is painted once and whose moving part is patched
 * frame by frame. The constructor works out the layout, paints mStatic and copies it to mCanvas;
 * render then puts static pixels back where the marker and counter no longer stand and draws the
 * new ones. The mDrawn fields record what is on the canvas, so frame numbers may skip or repeat.
 * The touched area is kept for lastChange, the whole card on the first render.
 */
#include "composer/TestCard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "composer/BitmapFont.h"

namespace rds {

namespace {

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kYellow{255, 255, 0, 255};
constexpr Rgba kCyan{0, 255, 255, 255};
constexpr Rgba kMagenta{255, 0, 255, 255};

struct Bar {
    const char* label;
    Rgba colour;
    Rgba ink;
};
// Left to right, as drawStatic indexes them and the probes expect them; only blue takes white ink.
constexpr Bar kBars[] = {
        {"RED", kRed, kBlack},
        {"GREEN", kGreen, kBlack},
        {"BLUE", kBlue, kWhite},
        {"WHITE", kWhite, kBlack},
};

constexpr const char* kTitle = "REMOTE SCREEN TEST CARD";

// The largest scale at which text fits in maxWidth x maxHeight; 0 when it does not fit at all,
// as on a tiny card, where a label would cover the colour it names.
int fitScale(const std::string& text, int maxWidth, int maxHeight) {
    // The floor of 1 keeps the division defined for a text of no width; the smaller quotient is
    // the scale that respects both limits.
    const int unitWidth = std::max(1, BitmapFont::textWidth(text, 1));
    return std::max(0, std::min(maxWidth / unitWidth, maxHeight / BitmapFont::kGlyphHeight));
}

void drawCentred(Image& image, int centreX, int top, const std::string& text, int scale,
                 Rgba colour) {
    // Scale 0 is how fitScale says that there is no room.
    if (scale == 0) return;
    BitmapFont::draw(image, centreX - BitmapFont::textWidth(text, scale) / 2, top, text, scale,
                     colour);
}

}  // namespace

const std::array<TestCard::Probe, 8>& TestCard::probes() {
    // The bars span 1/8 to 5/8 of the height and their labels end by about 0.2, so 0.5 hits plain
    // colour; 0.04 lies inside a corner block, which reaches 1/12, about 0.083.
    static const std::array<Probe, 8> kProbes = {{
            {"red bar", 0.125, 0.5, kRed},
            {"green bar", 0.375, 0.5, kGreen},
            {"blue bar", 0.625, 0.5, kBlue},
            {"white bar", 0.875, 0.5, kWhite},
            {"top-left corner", 0.04, 0.04, kYellow},
            {"top-right corner", 0.96, 0.04, kCyan},
            {"bottom-left corner", 0.04, 0.96, kMagenta},
            {"bottom-right corner", 0.96, 0.96, kWhite},
    }};
    return kProbes;
}

TestCard::TestCard(int width, int height, std::string description)
    : mStatic(width, height, kBackground), mDescription(std::move(description)) {
    const int w = mStatic.width();
    const int h = mStatic.height();
    // For 1080x1920 the track runs from 1440 to 1680, the marker is 240 * 6 / 10 = 144 square with
    // its top at 1488, and the step is 1080 / 64 = 16. The floors of 1 keep size and step from
    // reaching 0 on a tiny card.
    mTrackTop = h * 6 / 8;
    mTrackBottom = h * 7 / 8;
    mMarkerSize = std::max(1, (mTrackBottom - mTrackTop) * 6 / 10);
    mMarkerTop = mTrackTop + (mTrackBottom - mTrackTop - mMarkerSize) / 2;
    mMarkerStep = std::max(1, w / 64);
    mCounterTop = mTrackBottom + (h - mTrackBottom) / 10;
    // Three quarters of the width stays clear of the corner blocks, which leave five sixths
    // between them. The scale is chosen for six digits and kept when the count grows longer.
    mCounterScale = fitScale(counterText(0), w * 3 / 4, (h - mTrackBottom) * 35 / 100);
    mCounterBottom = mCounterTop + BitmapFont::textHeight(mCounterScale);
    // Needs the track and counter positions set above. The copy after it leaves the first render
    // only the marker and counter to add.
    drawStatic();
    mCanvas = mStatic;
}

std::string TestCard::counterText(uint64_t frame) {
    // The longest text is 6 characters, 20 digits and the terminator, 27 in all.
    char text[32];
    std::snprintf(text, sizeof text, "FRAME %06llu", static_cast<unsigned long long>(frame));
    return text;
}

int TestCard::markerX(uint64_t frame) const {
    // The number of left edges that keep the marker on the card. With width 1080, marker 144 and
    // step 16 it is 937: frame 58 stands at 928 and frame 59 wraps to 944 % 937 = 7.
    const uint64_t span = uint64_t(std::max(1, width() - mMarkerSize + 1));
    return int((frame * uint64_t(mMarkerStep)) % span);
}

void TestCard::drawStatic() {
    Image& img = mStatic;
    const int w = img.width();
    const int h = img.height();
    const int cornerW = w / 12;
    const int cornerH = h / 12;

    const int titleScale = fitScale(kTitle, (w - 2 * cornerW) * 9 / 10, h / 8 * 4 / 10);
    drawCentred(img, w / 2, (h / 8 - BitmapFont::textHeight(titleScale)) / 2, kTitle, titleScale,
                kWhite);

    // One scale for all four labels, taken from the longest, so that they match.
    const int labelScale = fitScale("GREEN", w / 4 * 8 / 10, h / 16);
    for (int i = 0; i < 4; ++i) {
        // Multiplying before dividing makes neighbours share an edge, without gaps when the width
        // is no multiple of 4: 1082 gives edges 0, 270, 541, 811 and 1082.
        const int x0 = i * w / 4;
        const int x1 = (i + 1) * w / 4;
        img.fill(x0, h / 8, x1, h * 5 / 8, kBars[i].colour);
        drawCentred(img, (x0 + x1) / 2, h / 8 + h / 64, kBars[i].label, labelScale, kBars[i].ink);
    }

    for (int i = 0; i < 8; ++i) {
        // Gives 0, 36, 72, 109, 145, 182, 218, 255, so the ramp ends at exact black and white.
        const uint8_t level = uint8_t(i * 255 / 7);
        img.fill(i * w / 8, h * 5 / 8, (i + 1) * w / 8, h * 6 / 8, Rgba{level, level, level, 255});
    }

    img.fill(0, mTrackTop, w, mTrackBottom, kBlack);

    const int descriptionScale =
            fitScale(mDescription, (w - 2 * cornerW) * 9 / 10, (h - mTrackBottom) * 22 / 100);
    drawCentred(img, w / 2, mCounterBottom + (h - mTrackBottom) / 10, mDescription,
                descriptionScale, kWhite);

    img.fill(0, 0, cornerW, cornerH, kYellow);
    img.fill(w - cornerW, 0, w, cornerH, kCyan);
    img.fill(0, h - cornerH, cornerW, h, kMagenta);
    img.fill(w - cornerW, h - cornerH, w, h, kWhite);
}

void TestCard::restore(const android::Rect& rect) {
    // Each far edge is clamped to no less than its near one, so an empty or off-card rectangle
    // copies nothing instead of producing a negative length.
    const int x0 = std::clamp(rect.left, 0, width());
    const int x1 = std::clamp(rect.right, x0, width());
    const int y0 = std::clamp(rect.top, 0, height());
    const int y1 = std::clamp(rect.bottom, y0, height());
    for (int y = y0; y < y1; ++y) {
        std::memcpy(mCanvas.row(y) + x0, mStatic.row(y) + x0, sizeof(Rgba) * size_t(x1 - x0));
    }
}

const Image& TestCard::render(uint64_t frame) {
    // Must be read before the new text is stored below. The first frame is reported whole because
    // its reader has none of the static picture yet.
    const bool first = mDrawnCounterText.empty();
    android::Region change;

    // The marker only slides along its row: restore what it leaves, paint what it enters.
    const int x = markerX(frame);
    const android::Rect marker(x, mMarkerTop, x + mMarkerSize, mMarkerTop + mMarkerSize);
    for (const android::Rect& left : columnsOutside(mDrawnMarker, marker)) restore(left);
    for (const android::Rect& entered : columnsOutside(marker, mDrawnMarker)) {
        mCanvas.fill(entered.left, entered.top, entered.right, entered.bottom, kMarker);
    }
    change.orSelf(mDrawnMarker).orSelf(marker);
    mDrawnMarker = marker;

    // The counter: only the characters that differ, unless its length changed.
    const std::string text = counterText(frame);
    if (mCounterScale > 0) {
        const int left = width() / 2 - BitmapFont::textWidth(text, mCounterScale) / 2;
        const android::Rect box(left, mCounterTop,
                                left + BitmapFont::textWidth(text, mCounterScale), mCounterBottom);
        // Holds on the first frame, against an empty text, and when 999999 becomes 1000000.
        // Centring then moves the characters, so the old box is cleared and the text drawn anew.
        if (text.size() != mDrawnCounterText.size()) {
            restore(mDrawnCounter);
            change.orSelf(mDrawnCounter).orSelf(box);
            drawCentred(mCanvas, width() / 2, mCounterTop, text, mCounterScale, kWhite);
        } else {
            // Equal length means an equal left edge, so each character keeps its cell: from 000009
            // to 000010 only the last two are redrawn.
            const int advance = BitmapFont::kAdvance * mCounterScale;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == mDrawnCounterText[i]) continue;
                const int cellLeft = left + int(i) * advance;
                const android::Rect cell(cellLeft, mCounterTop,
                                         cellLeft + BitmapFont::kGlyphWidth * mCounterScale,
                                         mCounterBottom);
                restore(cell);
                BitmapFont::draw(mCanvas, cellLeft, mCounterTop, std::string(1, text[i]),
                                 mCounterScale, kWhite);
                change.orSelf(cell);
            }
        }
        mDrawnCounter = box;
    }
    // Stored even when the counter has no room to be drawn, since an empty text marks the first
    // render.
    mDrawnCounterText = text;
    mLastChange = first ? android::Region(android::Rect(width(), height())) : change;
    return mCanvas;
}

std::vector<android::Rect> TestCard::columnsOutside(const android::Rect& rect,
                                                    const android::Rect& other) {
    if (rect.isEmpty()) return {};
    // Without overlap, as on the first frame or when the marker wraps, the whole rectangle lies
    // outside.
    if (other.isEmpty() || other.right <= rect.left || other.left >= rect.right) return {rect};
    // A marker going from 0..144 to 16..160 leaves columns 0..16 and enters 144..160; the shared
    // middle is not touched.
    std::vector<android::Rect> outside;
    if (rect.left < other.left) {
        outside.emplace_back(rect.left, rect.top, other.left, rect.bottom);
    }
    if (other.right < rect.right) {
        outside.emplace_back(other.right, rect.top, rect.right, rect.bottom);
    }
    return outside;
}

}  // namespace rds
