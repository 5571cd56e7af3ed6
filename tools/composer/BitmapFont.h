// A built-in 5x7 bitmap font, enough for the test card's labels: A-Z, 0-9 and a little
// punctuation. Lower case prints as upper case; characters it lacks print as blanks.
#pragma once

#include <string>

#include "imaging/Image.h"

namespace rds {

class BitmapFont {
  public:
    static constexpr int kGlyphWidth = 5;
    static constexpr int kGlyphHeight = 7;
    // Each character takes its glyph and one blank column.
    static constexpr int kAdvance = kGlyphWidth + 1;

    // The size of text drawn at scale (each font dot becomes scale x scale pixels).
    static int textWidth(const std::string& text, int scale);
    static int textHeight(int scale) { return kGlyphHeight * scale; }

    static bool hasGlyph(char c);

    // Draws text with its top-left corner at (x, y), clipped to image.
    static void draw(Image& image, int x, int y, const std::string& text, int scale, Rgba colour);
};

}  // namespace rds
