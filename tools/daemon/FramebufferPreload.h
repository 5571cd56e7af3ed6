// How the daemon comes to have a simulated framebuffer device. The service opens and queries
// "/dev/graphics/fb0" with libc's open and ioctl, as on a device; on a host the only way to
// answer those calls without touching the service is to define them ahead of libc. A library
// loaded with dlopen comes after libc and is never asked, and linking the device into the
// daemon would put it into every daemon. So the device is a library of its own, and a daemon
// asked for one re-executes itself with that library in LD_PRELOAD: the same program and the
// same process id, with the device in place before any of the daemon's code runs.
#pragma once

#include <string>

#include "framebuffer/FramebufferLayouts.h"

namespace rds {

// True when this process already serves that device. Otherwise re-executes the program
// (argv, null-terminated) with the device library preloaded, and returns false with *error
// only when that cannot be done or the library, once preloaded, did not set the device up.
bool runWithSimulatedFramebuffer(const FramebufferGeometry& geometry, char** argv,
                                 std::string* error);

}  // namespace rds
