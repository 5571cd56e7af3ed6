// A peer of the daemon that writes the transport's frames by hand: it can call one-way, stop
// reading, half-close, send garbage after a good frame, or exit at any moment, as no proxy
// would. Its frames come from the tests' own spelling of the layout (RawFrames.h), not from the
// transport's code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Parcel.h>

namespace rds::hostile {

using Bytes = std::vector<uint8_t>;

// A transaction frame to the daemon's root object (handle 0). Each binder object of data goes
// as the sender's own object with handle 1, 2, ... in the order of the parcel's object table.
Bytes transactionFrame(uint64_t id, uint32_t code, const android::Parcel& data, uint32_t flags = 0);
// A request that the service's stub accepts for code; a listener call names listener handle 1.
Bytes requestFrame(uint64_t id, uint32_t code, uint32_t flags = 0);
Bytes join(std::initializer_list<Bytes> parts);
// A ping whose parcel names two descriptors, the second beyond the parcel's bytes: a frame that
// the daemon must refuse after it has taken the first. It is meant to go with two descriptors.
Bytes pingWithABrokenDescriptorTable();

class RawPeer {
  public:
    explicit RawPeer(const std::string& socketPath);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return mFd >= 0; }
    int fd() const { return mFd; }
    // Writes all of bytes (blocking).
    bool send(const Bytes& bytes);
    // Writes bytes in one message, with fds attached to it.
    bool sendWithDescriptors(const Bytes& bytes, const std::vector<int>& fds);
    // Writes what the socket takes without waiting; the number of bytes written.
    size_t sendWithoutWaiting(const Bytes& bytes);
    // The next reply frame, within timeoutMs: its status and the int32 that its parcel starts
    // with (0 when it has none). Descriptors that come with it are closed.
    bool readReply(int32_t* status, int32_t* first, int timeoutMs = 20000);
    // True once the daemon has ended the connection (end of stream), within timeoutMs.
    bool seesEndOfStream(int timeoutMs);
    void shutdownWrite();

  private:
    bool fill(size_t bytes, int timeoutMs);

    android::base::unique_fd mFd;
    Bytes mIn;
};

// One permitted session on a fresh connection: start, then the caller sends what it likes.
// False when the start's reply does not say the session runs.
bool startSession(RawPeer& peer);

// The daemon's resident memory in KiB, and the processor time it has used in clock ticks.
long residentKiB(pid_t pid);
long cpuTicks(pid_t pid);

}  // namespace rds::hostile
