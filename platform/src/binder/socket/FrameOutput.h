// The frames that a connection sends, in order. A send writes what the socket takes at once
// and leaves the rest queued for when the peer reads again: a peer that stops reading costs
// queued bytes up to a bound, never a blocked thread or a lock held across a wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>

namespace android {

struct OutgoingFrame {
    std::vector<uint8_t> bytes;
    std::vector<int> fds;  // go with the first byte
    // The frame's own copies of fds, once it waits in the queue: the sender's parcel keeps its
    // descriptors only until the call returns.
    std::vector<base::unique_fd> copies;
};

class FrameOutput {
  public:
    using Clock = std::chrono::steady_clock;
    // Told true when bytes wait for the socket fd to take them, and false when none wait any
    // more; called with the queue's lock held, so the calls never cross.
    using WaitingChanged = std::function<void(int fd, bool waiting)>;

    explicit FrameOutput(WaitingChanged waitingChanged);
    ~FrameOutput();
    FrameOutput(const FrameOutput&) = delete;
    FrameOutput& operator=(const FrameOutput&) = delete;

    // Queues frame and writes what the socket takes. OK when it went or waits in the queue
    // (*waiting tells which); DEAD_OBJECT when the socket is broken or the queue is over its
    // bound (*failure then names a peer at fault); another status when this frame alone cannot
    // go.
    status_t send(int fd, OutgoingFrame frame, bool* waiting, std::string* failure);
    // Writes what waits, as far as the socket takes it; DEAD_OBJECT as for send.
    status_t flush(int fd, std::string* failure);
    bool waiting() const;
    // When bytes last moved while some waited; max() when none wait.
    Clock::time_point stalledSince() const;
    // Drops what waits, and the copies of descriptors that it made.
    void clear();

  private:
    status_t writeLocked(int fd, std::string* failure);

    const WaitingChanged mWaitingChanged;
    mutable std::mutex mLock;
    std::deque<OutgoingFrame> mQueue;
    size_t mHeadSent = 0;  // bytes of the first frame already written
    size_t mQueuedBytes = 0;
    Clock::time_point mProgress = Clock::time_point::max();
};

}  // namespace android
