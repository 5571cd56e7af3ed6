// Prints the two variables through which the daemon asks for its simulated framebuffer, as a
// program started with the device library preloaded sees them once the library has loaded.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main() {
    for (const char* name : {"LD_PRELOAD", "RDS_SIMULATED_FRAMEBUFFER"}) {
        const char* value = std::getenv(name);
        std::printf("%s=%s\n", name, value != nullptr ? value : "(unset)");
    }
    return 0;
}
