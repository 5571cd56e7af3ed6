/*
 * Turns a service's description of a session into readable frame bytes. open() checks the pixel
 * layout and the dimensions, works out the size from them, and only then maps shared memory or
 * keeps the framebuffer's descriptor for read(). A failure on the way destroys the half-built
 * object, which releases what it holds.
 */
#include "session/SessionMapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imaging/PixelCodec.h"

namespace rds {

using namespace android;

SessionMapping::SessionMapping(const remotedesktop::SessionInfo& info, base::unique_fd fd)
    : mInfo(info), mFd(std::move(fd)) {
    // The copied number would otherwise be a second handle to a descriptor that mFd alone closes.
    mInfo.fd = -1;
}

std::unique_ptr<SessionMapping> SessionMapping::open(const remotedesktop::SessionInfo& info,
                                                     base::unique_fd fd, std::string* error) {
    // Owned from here on: every way out below closes the descriptor with the mapping.
    std::unique_ptr<SessionMapping> frame(new SessionMapping(info, std::move(fd)));
    if (!PixelCodec::validate(info.layout, error)) {
        *error = "the service described the pixels in a way that cannot be read: " + *error;
        return nullptr;
    }
    if (info.width <= 0 || info.height <= 0 || info.bytesPerPixel != info.layout.bpp) {
        *error = "the service handed over a session of " + std::to_string(info.width) + "x" +
                 std::to_string(info.height) + " at " + std::to_string(info.bytesPerPixel) +
                 " bytes per pixel, which does not add up";
        return nullptr;
    }
    // Widened before multiplying, so the product is not computed in int: 1080 x 1920 at 4 bytes
    // gives 8294400.
    frame->mSize = size_t(info.width) * size_t(info.height) * size_t(info.bytesPerPixel);
    if (info.fdType == FD_TYPE_SHARED_MEMORY) {
        void* mapping = mmap(nullptr, frame->mSize, PROT_READ, MAP_SHARED, frame->fd(), 0);
        if (mapping == MAP_FAILED) {
            *error = std::string("cannot map the session's frame buffer: ") + std::strerror(errno);
            return nullptr;
        }
        // Stored only after success: MAP_FAILED is not null, and the destructor would pass it to
        // munmap.
        frame->mMapping = mapping;
    } else if (info.fdType != FD_TYPE_FB0) {
        *error = "the service handed over no frame channel";
        return nullptr;
    }
    return frame;
}

SessionMapping::~SessionMapping() {
    if (mMapping != nullptr) munmap(mMapping, mSize);
}

// pread leaves the descriptor's file position alone; it may return fewer bytes than length, or -1
// with errno set.
ssize_t SessionMapping::read(void* into, size_t length, off_t offset) const {
    return pread(mFd.get(), into, length, offset);
}

}  // namespace rds
