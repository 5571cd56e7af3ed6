/*
 * Finds GStreamer's name for a packed RGB layout by comparing pixel size and channel offsets with
 * a table.
 */
#include "media/RawFrame.h"

namespace rds {

const char* rawVideoFormat(const FrameShape& s) {
    struct Layout {
        int bpp, red, green, blue;
        const char* name;
    };
    // Offsets are bits of a little-endian value: blue at 0 and red at 16 puts blue first in
    // memory, hence BGRx.
    static constexpr Layout kLayouts[] = {
            {4, 0, 8, 16, "RGBx"},  {4, 16, 8, 0, "BGRx"},  {4, 24, 16, 8, "xBGR"},
            {4, 8, 16, 24, "xRGB"}, {3, 0, 8, 16, "RGB"},   {3, 16, 8, 0, "BGR"},
            {2, 11, 5, 0, "RGB16"}, {2, 0, 5, 11, "BGR16"},
    };
    for (const Layout& l : kLayouts) {
        if (l.bpp == s.bpp && l.red == s.redOffset && l.green == s.greenOffset &&
            l.blue == s.blueOffset) {
            return l.name;
        }
    }
    return nullptr;
}

}  // namespace rds
