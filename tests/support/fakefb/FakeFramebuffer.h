// The tests' framebuffer device "/dev/graphics/fb0": the simulated device of the tools, linked
// into the test executable (rds_test_fakefb), so that the code under test calls libc's open and
// ioctl exactly as on a device. See framebuffer/SimulatedFramebuffer.h for what it serves.
#pragma once

#include "framebuffer/FramebufferLayouts.h"
#include "framebuffer/SimulatedFramebuffer.h"

namespace android::test {

class FakeFramebuffer : public rds::SimulatedFramebuffer {
  public:
    static fb_var_screeninfo screenInfo(uint32_t xres, uint32_t yres, uint32_t bitsPerPixel,
                                        fb_bitfield red, fb_bitfield green, fb_bitfield blue,
                                        fb_bitfield transp = {}) {
        return rds::screenInfo(xres, yres, bitsPerPixel, red, green, blue, transp);
    }
};

}  // namespace android::test
