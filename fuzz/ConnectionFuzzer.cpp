// Raw frames with descriptors into a served socket connection: whatever the bytes and however
// they are cut into writes, the transport answers or ends the connection, and once the peer
// has half-closed, the connection ends (no reader, call or descriptor is left behind: the
// process's descriptors come back to what they were before the input).
//
// Input: a run of writes, each a byte (the number of descriptors to send with it, of 4), two
// bytes of length and that many bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <android/log.h>
#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "FuzzInput.h"
#include "OpenDescriptors.h"

using namespace android;

namespace {

constexpr uint32_t kMagic = 0x314b5342;  // "BSK1"

// Takes what a request holds and does with it what a service might: calls a binder it was
// given (one-way), watches its death, looks at a descriptor, hands out an object of its own.
class FuzzHost : public BBinder, public IBinder::DeathRecipient {
  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != FIRST_CALL_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        for (int i = 0; i < 4 && data.dataAvail() > 0; ++i) {
            sp<IBinder> binder;
            int fd = -1;
            struct stat st;
            const size_t at = data.dataPosition();
            if (data.readStrongBinder(&binder) == OK && binder != nullptr) {
                binder->linkToDeath(this);
                Parcel ping;
                binder->transact(PING_TRANSACTION, ping, nullptr, FLAG_ONEWAY);
            } else {
                data.setDataPosition(at);
                if (data.readFileDescriptor(&fd) == OK) {
                    fstat(fd, &st);
                } else {
                    data.setDataPosition(at);
                    data.readInt32();
                }
            }
        }
        if (reply == nullptr) return OK;
        reply->writeInt32(1);
        return reply->writeStrongBinder(sp<IBinder>(new BBinder()));
    }
    void binderDied(const wp<IBinder>&) override {}
};

std::string gPath;
int gNull = -1;

int connectRaw() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, gPath.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    return fd;
}

void sendWith(int fd, const std::vector<uint8_t>& bytes, size_t fdCount) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fdCount > 0 && !bytes.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        for (size_t i = 0; i < fdCount; ++i) {
            std::memcpy(CMSG_DATA(cmsg) + i * sizeof(int), &gNull, sizeof(int));
        }
    }
    // The transport may already have cut the connection: a failed write is part of the game.
    sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rds::fuzz::writeSeedsIfAsked();
    // Dropped before they are formatted: the fuzzer looks for crashes, not for lines.
    __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
    char dir[] = "/tmp/rds-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    gPath = std::string(dir) + "/host.sock";
    gNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (ProcessState::self()->publish(gPath, sp<IBinder>(new FuzzHost())) != OK) std::abort();
    ProcessState::self()->setThreadPoolMaxThreadCount(4);
    ProcessState::self()->startThreadPool();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    rds::fuzz::FuzzInput in(bytes, size);
    const int descriptorsBefore = rds::fuzz::openDescriptorCount();
    const int fd = connectRaw();
    for (int writes = 0; writes < 16 && !in.empty(); ++writes) {
        const size_t fdCount = in.byte() % 5;
        const size_t length = size_t(in.byte()) | size_t(in.byte()) << 8;
        sendWith(fd, in.bytes(length), fdCount);
    }
    shutdown(fd, SHUT_WR);
    // The transport answers what it was sent, then ends the connection: the end must come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // libFuzzer's own timer interrupts the wait now and then.
        if (std::chrono::steady_clock::now() > deadline ||
            (poll(&p, 1, 1000) < 0 && errno != EINTR)) {
            __builtin_trap();
        }
        char sink[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)];
        iovec iov{sink, sizeof sink};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n > 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
                close(received);
            }
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    close(fd);
    // The host's end of the connection closes once its last thread lets go of it.
    rds::fuzz::expectDescriptorsBack(descriptorsBefore, std::chrono::seconds(20));
    return 0;
}

namespace rds::fuzz {

namespace {

void put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>* out, uint64_t v) {
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}

// A frame of kind with body, and the write that carries it (with fdCount descriptors).
std::vector<uint8_t> write(uint32_t kind, const std::vector<uint8_t>& body, uint8_t fdCount) {
    std::vector<uint8_t> frame;
    put32(&frame, kMagic);
    put32(&frame, kind);
    put32(&frame, uint32_t(body.size()));
    put32(&frame, fdCount);
    frame.insert(frame.end(), body.begin(), body.end());
    std::vector<uint8_t> out(3 + frame.size());
    out[0] = fdCount;
    out[1] = uint8_t(frame.size());
    out[2] = uint8_t(frame.size() >> 8);
    std::copy(frame.begin(), frame.end(), out.begin() + 3);
    return out;
}

// A transaction to the root: id, parent, handle 0, code, flags, then the parcel.
std::vector<uint8_t> transaction(uint32_t flags, const std::vector<uint8_t>& objects,
                                 uint32_t objectCount, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body;
    put64(&body, 1);
    put64(&body, 0);
    put64(&body, 0);
    put32(&body, IBinder::FIRST_CALL_TRANSACTION);
    put32(&body, flags);
    put32(&body, uint32_t(data.size()));
    put32(&body, objectCount);
    body.insert(body.end(), objects.begin(), objects.end());
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

std::vector<uint8_t> object(uint32_t offset, uint32_t type, uint64_t value) {
    std::vector<uint8_t> out;
    put32(&out, offset);
    put32(&out, type);
    put64(&out, value);
    return out;
}

std::vector<uint8_t> tagged(uint32_t tag) {
    std::vector<uint8_t> out;
    put32(&out, tag);
    put32(&out, 0);
    return out;
}

}  // namespace

// A call with an int, one with the caller's binder, one with a descriptor, one-way and not;
// one whose descriptors do not match its objects, a reply to no call, a release, and a frame
// cut short.
std::vector<std::vector<uint8_t>> seeds() {
    const std::vector<uint8_t> anInt = {42, 0, 0, 0};
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t flags : {0u, uint32_t(IBinder::FLAG_ONEWAY)}) {
        out.push_back(write(1, transaction(flags, {}, 0, anInt), 0));
        out.push_back(
                write(1, transaction(flags, object(0, 1, 1), 1, tagged(Parcel::kTagBinder)), 0));
        out.push_back(write(1, transaction(flags, object(0, 3, 0), 1, tagged(Parcel::kTagFd)), 1));
    }
    // Two descriptor objects, the second beyond the bytes: refused after the first was taken.
    std::vector<uint8_t> twoObjects = object(0, 3, 0);
    const std::vector<uint8_t> outside = object(8, 3, 1);
    twoObjects.insert(twoObjects.end(), outside.begin(), outside.end());
    out.push_back(write(1, transaction(0, twoObjects, 2, tagged(Parcel::kTagFd)), 2));
    std::vector<uint8_t> reply;
    put64(&reply, 9);
    put32(&reply, 0);
    put32(&reply, 0);
    put32(&reply, 0);
    put32(&reply, 0);
    out.push_back(write(2, reply, 0));
    std::vector<uint8_t> release;
    put64(&release, 1);
    put64(&release, 1);
    std::vector<uint8_t> twoCalls =
            write(1, transaction(0, object(0, 1, 1), 1, tagged(Parcel::kTagBinder)), 0);
    const std::vector<uint8_t> thenRelease = write(3, release, 0);
    twoCalls.insert(twoCalls.end(), thenRelease.begin(), thenRelease.end());
    out.push_back(twoCalls);
    std::vector<uint8_t> cut = write(1, transaction(0, {}, 0, anInt), 0);
    cut.resize(cut.size() - 3);
    out.push_back(cut);
    return out;
}

}  // namespace rds::fuzz
