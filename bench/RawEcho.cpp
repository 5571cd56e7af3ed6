/*
 * Moves messages of fixed size over a stream socket, with one descriptor as ancillary data where
 * asked. RawRoundTrip sends a request and waits for the reply while serveRawEcho does the reverse
 * at the other end. Both ends need the same Shape, since nothing on the wire marks where a message
 * stops.
 */
#include "RawEcho.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace rds::bench {

// A stream may deliver a message in pieces: if 60 of 100 bytes come first, the next recvmsg asks
// for 40 at offset 60. End of stream and errors both give false, even after part of the message.
bool readFully(int fd, uint8_t* bytes, size_t size, android::base::unique_fd* receivedFd) {
    size_t got = 0;
    while (got < size) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec iov{bytes + got, size - got};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && receivedFd) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
                receivedFd->reset(passed);
            }
        }
        got += size_t(n);
    }
    return true;
}

bool writeFully(int fd, const uint8_t* bytes, size_t size, int passFd) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{const_cast<uint8_t*>(bytes), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        // cmsg_len leaves out the padding that msg_controllen includes: 20 against 24 bytes on
        // 64-bit Linux.
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    // A short count is a failure, not continued. MSG_NOSIGNAL makes a vanished peer an error
    // return instead of a SIGPIPE.
    return sendmsg(fd, &msg, MSG_NOSIGNAL) == ssize_t(size);
}

void serveRawEcho(int fd, Shape shape) {
    std::vector<uint8_t> request(shape.request);
    std::vector<uint8_t> reply(shape.reply, 0x2a);
    for (;;) {
        android::base::unique_fd received;
        if (!readFully(fd, request.data(), request.size(), &received)) return;
        received.reset();  // before the reply, so that the round trip includes the close
        if (!writeFully(fd, reply.data(), reply.size(), -1)) return;
    }
}

// Both descriptors are borrowed and must outlive this object. The buffers are allocated here,
// once, so that the calls themselves allocate none.
RawRoundTrip::RawRoundTrip(int fd, Shape shape, int passFd)
    : mFd(fd), mPassFd(passFd), mRequest(shape.request, 0x11), mReply(shape.reply) {}

bool RawRoundTrip::operator()() {
    return writeFully(mFd, mRequest.data(), mRequest.size(), mPassFd) &&
           readFully(mFd, mReply.data(), mReply.size(), nullptr);
}

}  // namespace rds::bench
