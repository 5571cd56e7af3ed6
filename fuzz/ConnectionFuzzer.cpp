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
#include "RawFrames.h"

using namespace android;

namespace {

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

// Non-blocking: a host that stops reading must not stop the fuzzer.
int connectRaw() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, gPath.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    return fd;
}

void sendWith(int fd, const std::vector<uint8_t>& bytes, size_t fdCount) {
    // The transport may already have cut the connection: a failed write is part of the game.
    if (!bytes.empty())
        rds::rawframe::sendWithDescriptors(fd, bytes, std::vector<int>(fdCount, gNull));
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
        const ssize_t n = rds::rawframe::receiveClosingDescriptors(fd, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    close(fd);
    // The host's end of the connection closes once its last thread lets go of it.
    rds::fuzz::expectDescriptorsBack(descriptorsBefore, std::chrono::seconds(20));
    return 0;
}

namespace rds::fuzz {

namespace {

using namespace rds::rawframe;

// A frame of kind with body, as the write that carries it with fdCount descriptors.
std::vector<uint8_t> write(uint32_t kind, const Bytes& body, uint8_t fdCount) {
    const std::vector<uint8_t> bytes = frame(kind, body, fdCount).bytes();
    std::vector<uint8_t> out = {fdCount, uint8_t(bytes.size()), uint8_t(bytes.size() >> 8)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// A transaction to the root with the given flags and parcel.
Bytes call(uint32_t flags, const Bytes& p) {
    return transactionBody(1, 0, IBinder::FIRST_CALL_TRANSACTION, p, flags);
}

Bytes tagged(uint32_t tag) {
    return Bytes().u32(tag).u32(0);
}

}  // namespace

// A call with an int, one with the caller's binder, one with a descriptor, one-way and not;
// one whose descriptors do not match its objects, a reply to no call, a release, and a frame
// cut short.
std::vector<std::vector<uint8_t>> seeds() {
    const Bytes anInt = Bytes().i32(42);
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t flags : {0u, uint32_t(IBinder::FLAG_ONEWAY)}) {
        out.push_back(write(kTransaction, call(flags, parcel(anInt)), 0));
        out.push_back(write(
                kTransaction,
                call(flags, parcel(tagged(Parcel::kTagBinder), 1, object(0, kSenderBinder, 1))),
                0));
        out.push_back(write(kTransaction,
                            call(flags, parcel(tagged(Parcel::kTagFd), 1, object(0, kFd, 0))), 1));
    }
    // Two descriptor objects, the second beyond the bytes: refused after the first was taken.
    out.push_back(
            write(kTransaction,
                  call(0, parcel(tagged(Parcel::kTagFd), 2,
                                 Bytes().append(object(0, kFd, 0)).append(object(8, kFd, 1)))),
                  2));
    out.push_back(write(kReply, Bytes().u64(9).i32(0).u32(0).append(parcel()), 0));
    std::vector<uint8_t> twoCalls =
            write(kTransaction,
                  call(0, parcel(tagged(Parcel::kTagBinder), 1, object(0, kSenderBinder, 1))), 0);
    const std::vector<uint8_t> thenRelease = write(kRelease, Bytes().u64(1).u64(1), 0);
    twoCalls.insert(twoCalls.end(), thenRelease.begin(), thenRelease.end());
    out.push_back(twoCalls);
    std::vector<uint8_t> cut = write(kTransaction, call(0, parcel(anInt)), 0);
    cut.resize(cut.size() - 3);
    out.push_back(cut);
    return out;
}

}  // namespace rds::fuzz
