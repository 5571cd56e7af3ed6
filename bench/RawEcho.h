// The baseline of every round trip: a raw socketpair ping-pong that moves a call's bytes, each
// way, between the same two places, with nothing of a transport or a service in between.
#pragma once

#include <android-base/unique_fd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rds::bench {

// The bytes of one call: the request's and the reply's frames, header included.
struct Shape {
    size_t request = 0;
    size_t reply = 0;
};

bool readFully(int fd, uint8_t* bytes, size_t size, android::base::unique_fd* receivedFd);
bool writeFully(int fd, const uint8_t* bytes, size_t size, int passFd);

// The serving side, until the peer goes: reads one request (closing a descriptor that comes
// with it), answers with the reply's bytes.
void serveRawEcho(int fd, Shape shape);

// The calling side: one request of shape.request bytes (with passFd when it is >= 0), one
// reply of shape.reply bytes.
class RawRoundTrip {
  public:
    RawRoundTrip(int fd, Shape shape, int passFd = -1);
    bool operator()();

  private:
    int mFd;
    int mPassFd;
    std::vector<uint8_t> mRequest;
    std::vector<uint8_t> mReply;
};

}  // namespace rds::bench
