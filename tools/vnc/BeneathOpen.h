// Opening a file by a path relative to a folder so that the path cannot lead out of it: not by
// "..", not by a symbolic link, not by a folder renamed or relinked while the path is walked.
#pragma once

#include <android-base/unique_fd.h>

#include <string>

namespace rds {

enum class BeneathResolution {
    // openat2 with RESOLVE_BENEATH: links that stay inside the folder are followed.
    kKernel,
    // One component at a time, each opened relative to the one before without following a
    // link: for kernels (or seccomp filters) without openat2. No link is followed at all.
    kByComponents,
};

// A read-only descriptor of relative (no leading '/', no "." or ".." segment) inside the folder
// open at folderFd, or none with errno set. kKernel falls back to kByComponents where openat2 is
// missing. The descriptor may name any type of file: the caller checks what it opened.
android::base::unique_fd openBeneath(int folderFd, const std::string& relative,
                                     BeneathResolution resolution = BeneathResolution::kKernel);

}  // namespace rds
