// The bytes and descriptors that a connection has read but not yet taken apart into frames.
// The buffer grows only as bytes arrive: a header that announces a large frame costs nothing
// until the frame's bytes come, and an idle connection holds a small buffer or none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "Wire.h"

namespace android {

// The descriptors that came with one frame; those that no parcel took close with the list.
class FdList {
  public:
    size_t size() const { return mFds.size(); }
    void add(base::unique_fd fd) { mFds.push_back(std::move(fd)); }
    base::unique_fd take(size_t i) { return std::move(mFds[i]); }

  private:
    std::vector<base::unique_fd> mFds;
};

class FrameInput {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Read {
        DATA,     // bytes arrived, and more may wait
        DRAINED,  // bytes arrived, and they were all the socket held (an end of stream may
                  // still wait behind them: only another read tells)
        EMPTY,    // the socket holds nothing now
        END,      // the peer closed its side: no byte will ever follow
        FAILED,   // a broken socket, or *failure names what the peer did wrong
    };

    FrameInput() = default;
    ~FrameInput();
    FrameInput(const FrameInput&) = delete;
    FrameInput& operator=(const FrameInput&) = delete;

    // One read of what the socket holds; with wait set, it waits for something to come.
    Read readFrom(int fd, bool wait, std::string* failure);
    // Takes the next whole frame out: false when none is whole yet, or when the bytes are no
    // frame (then *failure says why). body stays valid until the next readFrom.
    bool next(socketwire::Header* header, const uint8_t** body, FdList* fds, std::string* failure);
    // When a frame that is not yet whole was first found so; max() when none has begun.
    Clock::time_point frameBegan() const;
    // Lets go of every byte and closes every descriptor held.
    void clear();

  private:
    // Room at the end for a read: the unread bytes move to the front, or the buffer grows.
    void makeRoom();

    std::unique_ptr<uint8_t[]> mData;
    size_t mCapacity = 0;
    size_t mStart = 0;  // the unread bytes are [mStart, mEnd)
    size_t mEnd = 0;
    // Owned from the moment recvmsg hands them over.
    std::deque<base::unique_fd> mFds;
    Clock::time_point mBegan = Clock::time_point::max();
};

}  // namespace android
