/*
 * Gets the simulated device in front of libc by running the program twice. The first pass finds no
 * probe symbol, puts the library and the wanted geometry into the environment and calls execv; the
 * second finds the symbol and compares the geometry it reports with the wanted one. Only argv and
 * the environment carry over between the passes, so the geometry travels as text.
 */
#include "daemon/FramebufferPreload.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/DaemonFiles.h"
#include "framebuffer/PreloadHandshake.h"

namespace rds {

bool runWithSimulatedFramebuffer(const FramebufferGeometry& geometry, char** argv,
                                 std::string* error) {
    const std::string wanted = geometry.text();
    const std::string library = simulatedFramebufferLibrary();
    if (auto probe =
                reinterpret_cast<FramebufferProbe>(dlsym(RTLD_DEFAULT, kFramebufferProbeSymbol))) {
        if (wanted == probe()) return true;
        *error = "the simulated framebuffer library " + library + " did not set up a " + wanted +
                 " device";
        return false;
    }
    // The library takes the request out of the environment as it loads: a request still there
    // means that the dynamic loader did not preload it.
    if (getenv(kFramebufferGeometryVariable) != nullptr) {
        *error = "cannot preload the simulated framebuffer library " + library;
        // Giving up here also keeps a failed preload from re-executing the program for ever.
        return false;
    }
    if (library.find_first_of(": ") != std::string::npos) {
        *error = "the simulated framebuffer library's path " + library +
                 " cannot go into LD_PRELOAD, which splits at ':' and ' '";
        return false;
    }
    const char* preload = getenv("LD_PRELOAD");
    // An earlier list stays behind the library: "/a/x.so" becomes library + ":/a/x.so". An unset
    // or empty one adds no colon.
    const std::string list =
            library +
            (preload != nullptr && *preload != '\0' ? ":" + std::string(preload) : std::string());
    if (setenv("LD_PRELOAD", list.c_str(), 1) != 0 ||
        setenv(kFramebufferGeometryVariable, wanted.c_str(), 1) != 0) {
        *error = std::string("cannot set the environment: ") + std::strerror(errno);
        return false;
    }
    // Returns only on failure; on success the program starts again from main.
    execv("/proc/self/exe", argv);
    *error = std::string("cannot re-execute the daemon with the simulated framebuffer: ") +
             std::strerror(errno);
    return false;
}

}  // namespace rds
