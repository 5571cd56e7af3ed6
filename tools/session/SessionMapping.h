// A started session's frame as a client tool reads it: what the service handed over, checked,
// and the shared frame buffer mapped, or the framebuffer device's descriptor kept to read from.
//
// The mapping owns the frame's descriptor from the moment it is asked to open it: a session that
// cannot be read has its descriptor closed here, once, and the caller is left holding nothing
// that it could close again (in a threaded process a second close can hit a descriptor that
// another thread has just been given the same number for).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <android-base/unique_fd.h>
#include <remotedesktop/RemoteDesktopCalls.h>

namespace rds {

class SessionMapping {
  public:
    // info is what the service's start told (its fd is not looked at: fd is the frame's
    // descriptor, passed in to be owned). Null with *error when the session cannot be read.
    static std::unique_ptr<SessionMapping> open(const android::remotedesktop::SessionInfo& info,
                                                android::base::unique_fd fd, std::string* error);
    ~SessionMapping();
    SessionMapping(const SessionMapping&) = delete;
    SessionMapping& operator=(const SessionMapping&) = delete;

    // The session as the service told it; its fd is -1: the descriptor is fd().
    const android::remotedesktop::SessionInfo& info() const { return mInfo; }
    int fd() const { return mFd.get(); }
    // The frame's bytes: width x height x bytes per pixel, row after row.
    size_t size() const { return mSize; }
    // The mapped shared frame buffer; null for the framebuffer device, which is read instead.
    const uint8_t* mapping() const { return static_cast<const uint8_t*>(mMapping); }
    // Reads length bytes of the frame at offset from its descriptor, as pread does.
    ssize_t read(void* into, size_t length, off_t offset) const;

  private:
    SessionMapping(const android::remotedesktop::SessionInfo& info, android::base::unique_fd fd);

    android::remotedesktop::SessionInfo mInfo;
    android::base::unique_fd mFd;
    size_t mSize = 0;
    void* mMapping = nullptr;
};

}  // namespace rds
