/*
 * Holds the table of pixel layouts and turns a geometry between its text form and the kernel's
 * fb_var_screeninfo. Parsing picks an entry of the table by name and keeps a pointer to it; text()
 * and screenInfo() read the layout back through that pointer.
 */
#include "framebuffer/FramebufferLayouts.h"

#include "common/ToolSupport.h"

namespace rds {

namespace {

// Far beyond any panel; keeps a frame's size well inside 32 bits.
constexpr int kMaxSide = 16384;

}  // namespace

const std::vector<FramebufferLayout>& framebufferLayouts() {
    // Built once and never changed, so pointers to its entries stay valid while the process runs.
    // Each triple is a bit offset, a length and msb_right: red {11, 5, 0} in rgb565 covers bits 11
    // to 15, mask 0xF800. A length of 0 in the last triple means no alpha.
    static const std::vector<FramebufferLayout> layouts = {
            {"rgba8888",
             "32-bit, red in the first byte",
             32,
             {0, 8, 0},
             {8, 8, 0},
             {16, 8, 0},
             {24, 8, 0}},
            {"bgra8888",
             "32-bit, blue in the first byte",
             32,
             {16, 8, 0},
             {8, 8, 0},
             {0, 8, 0},
             {24, 8, 0}},
            {"rgb565",
             "16-bit, red in the top five bits",
             16,
             {11, 5, 0},
             {5, 6, 0},
             {0, 5, 0},
             {0, 0, 0}},
            {"rgb888",
             "24-bit packed, red in the first byte",
             24,
             {0, 8, 0},
             {8, 8, 0},
             {16, 8, 0},
             {0, 0, 0}},
    };
    return layouts;
}

fb_var_screeninfo screenInfo(uint32_t xres, uint32_t yres, uint32_t bitsPerPixel, fb_bitfield red,
                             fb_bitfield green, fb_bitfield blue, fb_bitfield transp) {
    // The virtual size equals the visible one, which leaves no second buffer to pan to; fields not
    // set here stay zero.
    fb_var_screeninfo var{};
    var.xres = xres;
    var.yres = yres;
    var.xres_virtual = xres;
    var.yres_virtual = yres;
    var.bits_per_pixel = bitsPerPixel;
    var.red = red;
    var.green = green;
    var.blue = blue;
    var.transp = transp;
    return var;
}

size_t frameBytes(const fb_var_screeninfo& var) {
    // Widened before multiplying, and with no padding between rows: 1080 x 1920 at 32 bits is 1080
    // * 1920 * 4 = 8294400 bytes.
    return size_t(var.xres) * size_t(var.yres) * size_t(var.bits_per_pixel / 8);
}

fb_var_screeninfo FramebufferGeometry::screenInfo() const {
    // The rds:: is needed because the member function of the same name hides the free one.
    return rds::screenInfo(uint32_t(width), uint32_t(height), layout->bitsPerPixel, layout->red,
                           layout->green, layout->blue, layout->transp);
}

std::string FramebufferGeometry::text() const {
    // The layout is written out even if it was defaulted, so "720x1280:rgb565" parses back to the
    // same geometry and two texts can be compared as strings.
    return std::to_string(width) + "x" + std::to_string(height) + ":" + layout->name;
}

bool parseFramebufferGeometry(const std::string& text, FramebufferGeometry* geometry,
                              std::string* error) {
    // Without a colon, substr(0, npos) takes the whole text as the size and the default layout
    // applies. "720x1280:" has an empty layout name instead, which matches no entry and is
    // refused.
    const size_t colon = text.find(':');
    const std::string size = text.substr(0, colon);
    const std::string name =
            colon == std::string::npos ? kDefaultFramebufferLayout : text.substr(colon + 1);
    FramebufferGeometry parsed;
    if (!parseSize(size, &parsed.width, &parsed.height) || parsed.width > kMaxSide ||
        parsed.height > kMaxSide) {
        *error = "bad framebuffer size '" + size + "' (WIDTHxHEIGHT, at most 16384 each)";
        return false;
    }
    for (const FramebufferLayout& layout : framebufferLayouts()) {
        // The loop variable must stay a reference: the address kept is that of the table's entry,
        // and a copy would be gone after the loop.
        if (name == layout.name) parsed.layout = &layout;
    }
    if (parsed.layout == nullptr) {
        std::string names;
        for (const FramebufferLayout& layout : framebufferLayouts()) {
            names += (names.empty() ? "" : ", ") + std::string(layout.name);
        }
        *error = "bad framebuffer layout '" + name + "' (" + names + ")";
        return false;
    }
    *geometry = parsed;
    // *geometry is written only on success; a failed parse leaves the caller's value as it was.
    return true;
}

}  // namespace rds
