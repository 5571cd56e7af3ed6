#include "front/WebSocketRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace rds {

namespace {

constexpr uint8_t kContinuation = 0x0;
constexpr uint8_t kBinary = 0x2;
constexpr uint8_t kClose = 0x8;
constexpr uint8_t kPing = 0x9;
constexpr uint8_t kPong = 0xA;

void appendFrameHeader(std::string* out, uint8_t opcode, size_t length) {
    *out += char(0x80 | opcode);
    if (length < 126) {
        *out += char(length);
    } else if (length <= 0xffff) {
        *out += char(126);
        *out += char(length >> 8);
        *out += char(length & 0xff);
    } else {
        *out += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            *out += char((uint64_t(length) >> shift) & 0xff);
    }
}

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Sends what it can of *queue; false when the peer is gone.
bool flush(int fd, std::string* queue) {
    const ssize_t sent = send(fd, queue->data(), queue->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return wouldBlock();
    queue->erase(0, size_t(sent));
    return true;
}

}  // namespace

WebSocketRelay::WebSocketRelay(android::base::unique_fd browser, android::base::unique_fd plain)
    : mBrowser(std::move(browser)), mPlain(std::move(plain)) {}

void WebSocketRelay::run() {
    char chunk[kChunk];
    for (;;) {
        const bool readBrowser = mToPlain.size() < kMaxQueued && mToBrowser.size() < kMaxQueued;
        const bool readPlain = mToBrowser.size() < kMaxQueued;
        pollfd p[2] = {{mBrowser, short(readBrowser ? POLLIN : 0), 0},
                       {mPlain, short(readPlain ? POLLIN : 0), 0}};
        if (!mToBrowser.empty()) p[0].events |= POLLOUT;
        if (!mToPlain.empty()) p[1].events |= POLLOUT;
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((p[0].revents | p[1].revents) & (POLLERR | POLLHUP) &&
            !((p[0].revents | p[1].revents) & POLLIN)) {
            break;
        }
        if (p[0].revents & POLLIN) {
            const ssize_t got = recv(mBrowser, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && !wouldBlock())) break;
            if (got > 0 && !decode(reinterpret_cast<const uint8_t*>(chunk), size_t(got), &mToPlain,
                                   &mToBrowser)) {
                break;
            }
        }
        if (p[1].revents & POLLIN) {
            const ssize_t got = recv(mPlain, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && !wouldBlock())) break;
            if (got > 0) {
                appendFrameHeader(&mToBrowser, kBinary, size_t(got));
                mToBrowser.append(chunk, size_t(got));
            }
        }
        if (!mToBrowser.empty() && !flush(mBrowser, &mToBrowser)) break;
        if (!mToPlain.empty() && !flush(mPlain, &mToPlain)) break;
    }
    shutdown(mBrowser, SHUT_RDWR);
    mBrowser.reset();
    mPlain.reset();
}

bool WebSocketRelay::decode(const uint8_t* data, size_t size, std::string* plain,
                            std::string* browser) {
    size_t at = 0;
    while (at < size) {
        if (!mInFrame) {
            mHeader += char(data[at++]);
            const auto* h = reinterpret_cast<const uint8_t*>(mHeader.data());
            if (mHeader.size() < 2) continue;
            const uint8_t opcode = h[0] & 0x0f;
            const uint8_t length7 = h[1] & 0x7f;
            // A browser masks every frame; noVNC sends binary ones only.
            if ((h[0] & 0x70) != 0 || (h[1] & 0x80) == 0 ||
                (opcode != kContinuation && opcode != kBinary && opcode != kClose &&
                 opcode != kPing && opcode != kPong) ||
                ((opcode & 0x8) != 0 && ((h[0] & 0x80) == 0 || length7 > 125))) {
                return false;
            }
            const size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
            if (mHeader.size() < 2 + extended + 4) continue;
            uint64_t length = length7;
            if (extended > 0) {
                length = 0;
                for (size_t i = 0; i < extended; ++i) length = length << 8 | h[2 + i];
            }
            for (int i = 0; i < 4; ++i) mMask[i] = h[2 + extended + size_t(i)];
            mOpcode = opcode;
            mRemaining = length;
            mMaskAt = 0;
            mInFrame = true;
            mHeader.clear();
            if (mRemaining == 0 && !finishFrame(browser)) return false;
            continue;
        }
        const size_t take = size_t(std::min<uint64_t>(mRemaining, size - at));
        std::string* into = (mOpcode & 0x8) != 0 ? &mControl : plain;
        const size_t from = into->size();
        into->append(reinterpret_cast<const char*>(data + at), take);
        for (size_t i = 0; i < take; ++i) (*into)[from + i] ^= char(mMask[mMaskAt++ % 4]);
        at += take;
        mRemaining -= take;
        if (mRemaining == 0 && !finishFrame(browser)) return false;
    }
    return true;
}

bool WebSocketRelay::finishFrame(std::string* browser) {
    mInFrame = false;
    if (mOpcode == kClose) return false;
    if (mOpcode == kPing) {
        appendFrameHeader(browser, kPong, mControl.size());
        *browser += mControl;
    }
    mControl.clear();
    return true;
}

}  // namespace rds
