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

int openByComponents(int folderFd, const std::string& relative) {
    int dir = openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    while (dir >= 0) {
        const size_t slash = relative.find('/', start);
        const std::string name = relative.substr(start, slash - start);
        if (name.empty() || name == "." || name == "..") {
            close(dir);
            errno = EINVAL;
            return -1;
        }
        const int next =
                slash == std::string::npos
                        ? openat(dir, name.c_str(), kFileFlags | O_NOFOLLOW)
                        : openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int savedErrno = errno;
        close(dir);
        errno = savedErrno;
        if (slash == std::string::npos) return next;
        dir = next;
        start = slash + 1;
    }
    return -1;
}

}  // namespace

int openBeneath(int folderFd, const std::string& relative, BeneathResolution resolution) {
    if (relative.empty() || relative[0] == '/') {
        errno = EINVAL;
        return -1;
    }
    if (resolution == BeneathResolution::kKernel) {
        open_how how{};
        how.flags = kFileFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
        // ENOSYS: a kernel before 5.6; EPERM: a seccomp filter that does not know the call.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return int(fd);
    }
    return openByComponents(folderFd, relative);
}

}  // namespace rds
