#include "FrameInput.h"

#include <sys/socket.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

namespace android {

using namespace socketwire;

namespace {

// A connection's buffer starts at nothing and takes this much once bytes come; it doubles
// only while a frame needs more, and a buffer grown past it goes back to nothing once empty.
constexpr size_t kFirstCapacity = 4096;
// Less room than this left at the end, and the buffer makes more before it reads.
constexpr size_t kMinRoom = 1024;

std::string describe(const char* format, uint64_t value) {
    char text[128];
    snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

FrameInput::~FrameInput() {
    clear();
}

FrameInput::Read FrameInput::readFrom(int fd, bool wait, std::string* failure) {
    makeRoom();
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    iovec iov{mData.get() + mEnd, mCapacity - mEnd};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Read::EMPTY : Read::FAILED;
    bool gotFds = false;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const unsigned char* fds = CMSG_DATA(cmsg);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, fds + i * sizeof fd, sizeof fd);
            mFds.emplace_back(fd);
        }
        gotFds = true;
    }
    // The kernel drops what does not fit the control buffer, sized for one frame's limit.
    if ((msg.msg_flags & MSG_CTRUNC) != 0 || mFds.size() > kMaxFds) {
        *failure = "too many descriptors";
        return Read::FAILED;
    }
    if (n == 0) return Read::END;
    mEnd += size_t(n);
    // A read stops after a message with descriptors, so only a short one without proves that
    // the socket held no more.
    return size_t(n) < iov.iov_len && !gotFds ? Read::DRAINED : Read::DATA;
}

void FrameInput::makeRoom() {
    if (mStart == mEnd) {
        mStart = mEnd = 0;
    } else if (mStart > 0 && mCapacity - mEnd < kMinRoom) {
        std::memmove(mData.get(), mData.get() + mStart, mEnd - mStart);
        mEnd -= mStart;
        mStart = 0;
    }
    if (mCapacity - mEnd >= kMinRoom) return;
    const size_t capacity = mCapacity == 0 ? kFirstCapacity : 2 * mCapacity;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    if (mEnd > mStart) std::memcpy(grown.get(), mData.get() + mStart, mEnd - mStart);
    mEnd -= mStart;
    mStart = 0;
    mData = std::move(grown);
    mCapacity = capacity;
}

bool FrameInput::next(Header* header, const uint8_t** body, FdList* fds, std::string* failure) {
    const size_t available = mEnd - mStart;
    if (available < kHeaderSize) {
        if (available > 0 && mBegan == Clock::time_point::max()) mBegan = Clock::now();
        if (available == 0) {
            // Descriptors come with the first byte of their frame: with no frame begun, none
            // can be due.
            if (!mFds.empty()) *failure = "descriptors without a frame";
            mStart = mEnd = 0;
            if (mCapacity > kFirstCapacity) {
                mData.reset();
                mCapacity = 0;
            }
            mBegan = Clock::time_point::max();
        }
        return false;
    }
    const uint8_t* frame = mData.get() + mStart;
    *header = loadHeader(frame);
    // Timed from when it was first found unfinished, which is soon after its first byte came.
    const auto unfinished = [this] {
        if (mBegan == Clock::time_point::max()) mBegan = Clock::now();
        return false;
    };
    if (header->magic != kMagic) {
        *failure = "garbage frame";
        return false;
    }
    if (header->length > kMaxFrameSize - kHeaderSize) {
        *failure = describe("frame of %" PRIu64 " bytes, beyond the maximum",
                            uint64_t(header->length) + kHeaderSize);
        return false;
    }
    if (header->fdCount > kMaxFds) {
        *failure = "too many descriptors";
        return false;
    }
    if (available < kHeaderSize + header->length) return unfinished();
    if (mFds.size() < header->fdCount) {
        *failure = "descriptors announced but not sent";
        return false;
    }
    for (uint32_t i = 0; i < header->fdCount; ++i) {
        fds->add(std::move(mFds.front()));
        mFds.pop_front();
    }
    *body = frame + kHeaderSize;
    mStart += kHeaderSize + header->length;
    mBegan = Clock::time_point::max();
    return true;
}

FrameInput::Clock::time_point FrameInput::frameBegan() const {
    return mBegan;
}

void FrameInput::clear() {
    mFds.clear();
    mData.reset();
    mCapacity = mStart = mEnd = 0;
    mBegan = Clock::time_point::max();
}

}  // namespace android
