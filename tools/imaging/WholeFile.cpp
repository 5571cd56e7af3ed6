#include "imaging/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <android-base/unique_fd.h>

namespace rds {

bool writeWholeFile(const std::string& path,
                    const std::function<bool(FILE* file, std::string* message)>& encode,
                    std::string* error) {
    // A name of its own, made new: a file or link that someone left at a name known in advance
    // would be followed and written through.
    std::string partial = path + ".partial-XXXXXX";
    android::base::unique_fd fd(mkostemp(partial.data(), O_CLOEXEC));
    FILE* file = fd.get() >= 0 && fchmod(fd.get(), 0644) == 0 ? fdopen(fd.get(), "wb") : nullptr;
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        if (fd.get() >= 0) std::remove(partial.c_str());
        return false;
    }
    // The stream closes the descriptor from here on.
    std::ignore = fd.release();
    std::string message;
    const bool encoded = encode(file, &message);
    const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !flushed || !closed) {
        *error = "cannot write " + path + ": " +
                 (encoded ? std::string(std::strerror(savedErrno)) : message);
        std::remove(partial.c_str());
        return false;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

}  // namespace rds
