/*
 * Queues outgoing frames and feeds the head of the queue to a non-blocking sendmsg. A send appends
 * its frame and writes at once if nothing waited before; flush goes on from where the socket
 * stopped. Both go through writeLocked, which needs mLock held and keeps the place within the head
 * in mHeadSent, so frames never interleave. The callback is called only when the queue starts to
 * wait or a flush empties it.
 */
#include "FrameOutput.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Wire.h"

namespace android {

namespace {

// What one peer may leave unread: a few replies of the largest size, or thousands of the
// small one-way updates a listener gets.
constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;

}  // namespace

FrameOutput::FrameOutput(WaitingChanged waitingChanged)
    : mWaitingChanged(std::move(waitingChanged)) {}

FrameOutput::~FrameOutput() {
    clear();
}

status_t FrameOutput::send(int fd, OutgoingFrame frame, bool* waiting, std::string* failure) {
    std::lock_guard<std::mutex> lock(mLock);
    *waiting = false;
    const bool wasWaiting = !mQueue.empty();
    // The bound counts only against a queue that already holds something, so a frame that finds it
    // empty is tried whatever its size. With 4,000,000 bytes waiting, a frame of 200,000 would
    // make 4,200,000, beyond the 4,194,304 allowed, and is refused before it is queued.
    if (wasWaiting && mQueuedBytes + frame.bytes.size() > kMaxQueuedBytes) {
        *failure = "the peer stopped reading";
        return DEAD_OBJECT;
    }
    mQueuedBytes += frame.bytes.size();
    mQueue.push_back(std::move(frame));
    // Behind older frames nothing is written here: their bytes must go first, and flush sends
    // them.
    const status_t status = wasWaiting ? OK : writeLocked(fd, failure);
    if (status != OK || mQueue.empty()) return status;
    *waiting = true;
    OutgoingFrame& queued = mQueue.back();
    // Once a byte of this frame has gone, its descriptors went along and need no copies.
    const bool started = &queued == &mQueue.front() && mHeadSent > 0;
    if (!started && queued.copies.size() != queued.fds.size()) {
        for (int& fd : queued.fds) {
            queued.copies.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
            if (!queued.copies.back().ok()) {
                const status_t error = -errno;
                mQueuedBytes -= queued.bytes.size();
                mQueue.pop_back();
                return error;
            }
            fd = queued.copies.back().get();
        }
    }
    if (!wasWaiting) {
        mProgress = Clock::now();
        mWaitingChanged(fd, true);
    }
    *waiting = true;
    return OK;
}

status_t FrameOutput::flush(int fd, std::string* failure) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mQueue.empty()) return OK;
    const status_t status = writeLocked(fd, failure);
    if (status == OK && mQueue.empty()) {
        mProgress = Clock::time_point::max();
        mWaitingChanged(fd, false);
    }
    return status;
}

status_t FrameOutput::writeLocked(int fd, std::string* failure) {
    bool progressed = false;
    while (!mQueue.empty()) {
        OutgoingFrame& head = mQueue.front();
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * socketwire::kMaxFds)];
        iovec iov{head.bytes.data() + mHeadSent, head.bytes.size() - mHeadSent};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // A head resumed midway must not carry its descriptors again, or the peer would receive
        // them twice.
        if (mHeadSent == 0 && !head.fds.empty()) {
            const size_t size = sizeof(int) * head.fds.size();
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(size);
            cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(size);
            std::copy(head.fds.begin(), head.fds.end(), reinterpret_cast<int*>(CMSG_DATA(cmsg)));
        }
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The stall clock moves only if this call wrote something; finding the socket
                // still full leaves the older time standing.
                if (progressed) mProgress = Clock::now();
                return OK;
            }
            // The peer is gone (EPIPE, ECONNRESET): no fault of its own to report.
            failure->clear();
            return DEAD_OBJECT;
        }
        // The socket may take part of a frame: of 1000 bytes it takes 600, and the next round
        // offers the 400 from offset 600.
        mHeadSent += size_t(n);
        mQueuedBytes -= size_t(n);
        progressed = true;
        if (mHeadSent == head.bytes.size()) {
            mHeadSent = 0;
            mQueue.pop_front();
        }
    }
    return OK;
}

bool FrameOutput::waiting() const {
    std::lock_guard<std::mutex> lock(mLock);
    return !mQueue.empty();
}

FrameOutput::Clock::time_point FrameOutput::stalledSince() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mQueue.empty() ? Clock::time_point::max() : mProgress;
}

void FrameOutput::clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mQueue.clear();
    mHeadSent = 0;
    mQueuedBytes = 0;
    mProgress = Clock::time_point::max();
}

}  // namespace android
