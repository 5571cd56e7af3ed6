// The pixel layouts that a simulated framebuffer device can have, and the "WxH[:LAYOUT]" text
// that names a device: how the daemon's command line describes it, and how the daemon tells
// the preloaded device library what to simulate.
#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rds {

// A screen information record with these members set and every other one zero.
fb_var_screeninfo screenInfo(uint32_t xres, uint32_t yres, uint32_t bitsPerPixel, fb_bitfield red,
                             fb_bitfield green, fb_bitfield blue, fb_bitfield transp = {});
// Bytes of one frame of var, rows packed without padding.
size_t frameBytes(const fb_var_screeninfo& var);

// Names follow the panel formats': the 32- and 24-bit layouts by their bytes in memory, the
// 16-bit one by its bits from the top.
struct FramebufferLayout {
    const char* name;
    const char* description;
    uint32_t bitsPerPixel;
    fb_bitfield red, green, blue, transp;
};

// rgba8888, bgra8888, rgb565, rgb888: one each of the layouts the service reads.
const std::vector<FramebufferLayout>& framebufferLayouts();

struct FramebufferGeometry {
    int width = 0;
    int height = 0;
    const FramebufferLayout* layout = nullptr;

    // The device's screen information: these members set, every other one zero.
    fb_var_screeninfo screenInfo() const;
    // "WxH:LAYOUT", which parseFramebufferGeometry reads back.
    std::string text() const;
};

// The layout when the text names none: the 32-bit layout that the service's framebuffer decode
// gives a format code to.
constexpr const char* kDefaultFramebufferLayout = "bgra8888";

// "WIDTHxHEIGHT[:LAYOUT]", each side 1 to 16384. False with *error otherwise.
bool parseFramebufferGeometry(const std::string& text, FramebufferGeometry* geometry,
                              std::string* error);

}  // namespace rds
