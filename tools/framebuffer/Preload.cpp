// The simulated framebuffer device as a library for LD_PRELOAD: loaded ahead of libc, its open
// and ioctl serve "/dev/graphics/fb0" to every caller in the process, and it sets the device up
// before any code of the program runs.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framebuffer/FramebufferLayouts.h"
#include "framebuffer/PreloadHandshake.h"
#include "framebuffer/SimulatedFramebuffer.h"

namespace {

// Constant-initialised: the constructor below may run before any dynamic initialiser.
const char* gServed = "";
// Lives as long as the process: its descriptors may be in use until the very end.
rds::SimulatedFramebuffer* gDevice = nullptr;

void dropFromPreload(const char* self) {
    const char* list = getenv("LD_PRELOAD");
    if (list == nullptr) return;
    std::string kept;
    std::string entry;
    for (const char* p = list;; ++p) {
        if (*p == ':' || *p == ' ' || *p == '\0') {
            if (!entry.empty() && entry != self) kept += (kept.empty() ? "" : ":") + entry;
            entry.clear();
            if (*p == '\0') break;
        } else {
            entry += *p;
        }
    }
    if (kept.empty()) {
        unsetenv("LD_PRELOAD");
    } else {
        setenv("LD_PRELOAD", kept.c_str(), 1);
    }
}

__attribute__((constructor)) void startDevice() {
    const char* requested = getenv(rds::kFramebufferGeometryVariable);
    if (requested == nullptr) return;
    const std::string text = requested;
    unsetenv(rds::kFramebufferGeometryVariable);
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&startDevice), &self) != 0 && self.dli_fname != nullptr) {
        dropFromPreload(self.dli_fname);
    }

    rds::FramebufferGeometry geometry;
    std::string error;
    if (!rds::parseFramebufferGeometry(text, &geometry, &error)) {
        std::fprintf(stderr, "simulated framebuffer: %s\n", error.c_str());
        return;
    }
    gDevice = new rds::SimulatedFramebuffer;
    if (!gDevice->setPresentWithFixedMemory(geometry.screenInfo())) {
        std::fprintf(stderr, "simulated framebuffer: cannot set up %zu bytes of memory: %s\n",
                     rds::frameBytes(geometry.screenInfo()), std::strerror(errno));
        delete gDevice;
        gDevice = nullptr;
        return;
    }
    gServed = strdup(geometry.text().c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* rds_simulated_framebuffer() {
    return gServed;
}
