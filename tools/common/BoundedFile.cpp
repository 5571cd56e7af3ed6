/*
 * Reads a regular file whole, within a bound on size. The path is opened first and the checks look
 * at the open descriptor, so the file that was judged is the one that is read. The caller's text
 * is assigned only after the last check, so a failure leaves it as it was.
 */
#include "common/BoundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <android-base/unique_fd.h>

namespace rds {

namespace {

// The words for the error message; a mode that no test matches gets the general phrase at the end.
const char* typeOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

bool readBoundedFile(const std::string& path, size_t maxBytes, const std::string& what,
                     std::string* text, std::string* error) {
    const std::string name = what + " " + path;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    const android::base::unique_fd fd(
            open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        *error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "cannot read " + name + ": it is " + typeOf(st.st_mode) +
                 ", and only a regular file is read";
        return false;
    }
    // Up to one byte beyond the bound, so that a file that grows after fstat is caught too.
    std::string content(maxBytes + 1, '\0');
    size_t have = 0;
    // With maxBytes 4096 the buffer holds 4097 bytes: a file of 4096 stops at end of file and
    // passes, a longer one fills the buffer and is refused below.
    while (have < content.size()) {
        const ssize_t got = read(fd, content.data() + have, content.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        have += size_t(got);
    }
    if (have > maxBytes) {
        *error = "cannot read " + name + ": it holds more than " + std::to_string(maxBytes) +
                 " bytes, more than " + what + " may hold";
        return false;
    }
    content.resize(have);
    *text = std::move(content);
    return true;
}

}  // namespace rds
