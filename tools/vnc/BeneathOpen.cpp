#include "vnc/BeneathOpen.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace rds {

namespace {

// Non-blocking, so that a FIFO does not hold the open; never a controlling terminal.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

using android::base::unique_fd;

unique_fd openByComponents(int folderFd, const std::string& relative) {
    unique_fd dir(openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    while (dir.ok()) {
        const size_t slash = relative.find('/', start);
        const std::string name = relative.substr(start, slash - start);
        if (name.empty() || name == "." || name == "..") {
            errno = EINVAL;
            return {};
        }
        // unique_fd keeps errno across the close of the folder it replaces.
        unique_fd next(
                slash == std::string::npos
                        ? openat(dir, name.c_str(), kFileFlags | O_NOFOLLOW)
                        : openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (slash == std::string::npos) return next;
        dir = std::move(next);
        start = slash + 1;
    }
    return {};
}

}  // namespace

unique_fd openBeneath(int folderFd, const std::string& relative, BeneathResolution resolution) {
    if (relative.empty() || relative[0] == '/') {
        errno = EINVAL;
        return {};
    }
    if (resolution == BeneathResolution::kKernel) {
        open_how how{};
        how.flags = kFileFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
        // ENOSYS: a kernel before 5.6; EPERM: a seccomp filter that does not know the call.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return unique_fd(int(fd));
    }
    return openByComponents(folderFd, relative);
}

}  // namespace rds
