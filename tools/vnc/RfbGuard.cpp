#include "vnc/RfbGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace rds {

namespace {

constexpr size_t kChunk = 16 * 1024;
constexpr size_t kSplice = 64 * 1024;
constexpr int kPumpRounds = 16;

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

RfbGuard::RfbGuard(android::base::unique_fd viewer, android::base::unique_fd library,
                   RfbClientFilter filter)
    : mViewer(std::move(viewer)), mLibrary(std::move(library)), mFilter(std::move(filter)) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        mPipeOut.reset(ends[0]);
        mPipeIn.reset(ends[1]);
    }
}

std::string RfbGuard::run() {
    std::string why;
    bool going = mPipeOut.ok();
    while (going) {
        const bool reading = mQueued.size() - mSent < kMaxQueued;
        pollfd p[2] = {{mViewer, short(reading ? POLLIN : 0), 0}, {mLibrary, 0, 0}};
        if (mInPipe > 0) {
            p[0].events |= POLLOUT;
        } else {
            p[1].events |= POLLIN;
        }
        if (mSent < mQueued.size()) p[1].events |= POLLOUT;
        if (poll(p, 2, -1) < 0) {
            going = errno == EINTR;
            continue;
        }
        // A side that hung up while it is not read would otherwise wake the loop for ever.
        if ((p[1].revents & (POLLHUP | POLLERR)) != 0 && mInPipe > 0) break;
        if ((p[0].revents & (POLLHUP | POLLERR)) != 0 && !reading) break;
        if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 || (p[0].revents & POLLOUT) != 0) {
            going = pump();
        }
        if (going && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) going = fromViewer(&why);
        if (going && (p[1].revents & POLLOUT) != 0) going = toLibrary();
    }
    shutdown(mViewer, SHUT_RDWR);
    // Closed, not only shut down: the bytes that the library wrote and nobody took count
    // against its socket's buffer until they are freed, and a sending thread that waits for
    // room would wait out its write timeout.
    mLibrary.reset();
    mViewer.reset();
    mPipeOut.reset();
    mPipeIn.reset();
    return why;
}

bool RfbGuard::fromViewer(std::string* why) {
    char chunk[kChunk];
    const ssize_t got = recv(mViewer, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0) return wouldBlock();
    if (got == 0) return false;
    return mFilter.take(chunk, size_t(got), &mQueued, why);
}

bool RfbGuard::toLibrary() {
    const ssize_t sent = send(mLibrary, mQueued.data() + mSent, mQueued.size() - mSent,
                              MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return wouldBlock();
    mSent += size_t(sent);
    if (mSent == mQueued.size()) {
        mQueued.clear();
        mSent = 0;
    }
    return true;
}

bool RfbGuard::pump() {
    // Straight on while both sides take bytes: a poll for each step would double the wake-ups
    // of a viewer's updates. Bounded, so that the viewer's own messages are read in between.
    for (int round = 0; round < kPumpRounds; ++round) {
        if (mInPipe == 0) {
            if (!fromLibrary()) return false;
            if (mInPipe == 0) return true;  // nothing more from the library for now
        }
        if (!toViewer()) return false;
        if (mInPipe > 0) return true;  // the viewer takes no more for now
    }
    return true;
}

bool RfbGuard::fromLibrary() {
    const ssize_t got =
            splice(mLibrary, nullptr, mPipeIn, nullptr, kSplice, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
    if (got < 0) return wouldBlock();
    if (got == 0) return false;
    mInPipe += size_t(got);
    return true;
}

bool RfbGuard::toViewer() {
    const ssize_t sent =
            splice(mPipeOut, nullptr, mViewer, nullptr, mInPipe, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
    if (sent < 0) return wouldBlock();
    mInPipe -= size_t(sent);
    return true;
}

}  // namespace rds
