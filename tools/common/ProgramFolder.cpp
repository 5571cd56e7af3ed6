/*
 * Derives the folder from the kernel's link to the executable: '/usr/bin/rdsctl' gives
 * '/usr/bin/'.
 */
#include "common/ProgramFolder.h"

#include <limits.h>
#include <unistd.h>

namespace rds {

std::string programFolder() {
    char target[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", target, sizeof(target) - 1);
    if (length <= 0) return std::string();
    // readlink writes no terminating NUL, so the length bounds the text.
    const std::string path(target, size_t(length));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace rds
