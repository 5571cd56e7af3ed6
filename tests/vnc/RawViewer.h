// An RFB viewer spelled out byte by byte on a loopback socket, for the tests that send the
// bridge what no real viewer would: it takes the handshake with no authentication as far as
// the server's init message, then sends what the test gives it.
#pragma once

#include <chrono>
#include <string>

#include <android-base/unique_fd.h>

namespace rds::e2e {

using namespace std::chrono_literals;

class RawViewer {
  public:
    // Connected to the loopback port (or, with fd, over a socket already connected).
    explicit RawViewer(int port);
    explicit RawViewer(android::base::unique_fd fd) : mFd(std::move(fd)) {}

    // The 3.8 handshake without authentication, the init message and the server's answer:
    // false when any step fails. Then width() and height() are the frame's.
    bool handshake(std::chrono::milliseconds limit = 10s);
    int width() const { return mWidth; }
    int height() const { return mHeight; }

    bool send(const std::string& bytes);
    // Whether the server ended the connection within limit (what it sends meanwhile is read and
    // dropped).
    bool closedWithin(std::chrono::milliseconds limit);
    // A request for the whole frame, not incremental.
    std::string updateRequest() const;
    // Whether a framebuffer update starts within limit, after a request for the whole frame.
    bool getsUpdate(std::chrono::milliseconds limit = 10s);
    int fd() const { return mFd; }

  private:
    bool read(void* data, size_t size, std::chrono::milliseconds limit);

    android::base::unique_fd mFd;
    int mWidth = 0;
    int mHeight = 0;
};

}  // namespace rds::e2e
