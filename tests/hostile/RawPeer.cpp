/*
 * Builds transaction frames as plain byte vectors and exchanges them with the daemon over a Unix
 * stream socket. The frame builders touch no connection, so a test can join or alter their output
 * before sending it. On the way back, readReply asks fill for a header and then for the body; both
 * gather in mIn, which keeps bytes beyond the current frame for the next call. seesEndOfStream
 * reads the socket directly and discards what arrives, so replies still wanted must be read before
 * it. The two probes at the end parse /proc.
 */
#include "RawPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <binder/Binder.h>
#include <remotedesktop/IRemoteDesktopService.h>

#include "GateRequest.h"
#include "RawFrames.h"

namespace rds::hostile {

using namespace android;

namespace {

// Copies instead of casting, since a field inside a receive buffer need not be aligned.
uint32_t loadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Stops at 0 because poll takes a negative timeout as "wait forever".
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

}  // namespace

Bytes transactionFrame(uint64_t id, uint32_t code, const Parcel& data, uint32_t flags) {
    rawframe::Bytes objects;
    uint64_t handle = 0;
    for (const Parcel::Object& object : data.objects()) {
        objects.append(
                rawframe::object(uint32_t(object.offset), rawframe::kSenderBinder, ++handle));
    }
    const rawframe::Bytes parcel =
            rawframe::parcel(rawframe::Bytes().raw(data.data(), data.dataSize()),
                             uint32_t(data.objects().size()), objects);
    return rawframe::frame(rawframe::kTransaction,
                           rawframe::transactionBody(id, 0, code, parcel, flags))
            .bytes();
}

Bytes requestFrame(uint64_t id, uint32_t code, uint32_t flags) {
    Parcel data;
    if (code == IRemoteDesktopService::SET_REMOTE_SCREEN_LISTENER) {
        data.writeInterfaceToken(IRemoteDesktopService::descriptor);
        // A bare BBinder is enough: the frame carries just the handle that transactionFrame gives
        // it, so the object may die with data.
        data.writeStrongBinder(sp<IBinder>(new BBinder()));
    } else {
        test::writeGateRequest(code, &data);
    }
    return transactionFrame(id, code, data, flags);
}

Bytes pingWithABrokenDescriptorTable() {
    using namespace rawframe;
    // One object's tag and index as data; the first object is there, the second past the end.
    const rawframe::Bytes data = rawframe::Bytes().u32(Parcel::kTagFd).u32(0);
    // The data above is 8 bytes long, so offset 0 finds a whole object and offset 8 starts exactly
    // at the end.
    const rawframe::Bytes objects =
            rawframe::Bytes().append(object(0, kFd, 0)).append(object(8, kFd, 1));
    return transaction(1, 0, IBinder::PING_TRANSACTION, parcel(data, 2, objects), 2).bytes();
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

RawPeer::RawPeer(const std::string& socketPath) {
    mFd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array: with the zeroed address, the path keeps its terminator.
    strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (mFd >= 0 && connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        // A failed connect leaves mFd as a failed socket call does, so connected() covers both.
        mFd.reset();
    }
}

RawPeer::~RawPeer() = default;

bool RawPeer::send(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // A stream socket may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

bool RawPeer::sendWithDescriptors(const Bytes& bytes, const std::vector<int>& fds) {
    return rawframe::sendWithDescriptors(mFd, bytes, fds);
}

size_t RawPeer::sendWithoutWaiting(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
                ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full socket buffer and an error both end the loop; the count may fall in the middle of
        // a frame.
        if (n <= 0) break;
        sent += size_t(n);
    }
    return sent;
}

// Waits until mIn holds at least this many bytes in total, counting those left from earlier reads.
// The deadline is set once, so a slow trickle of bytes does not extend it.
bool RawPeer::fill(size_t bytes, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mIn.size() < bytes) {
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
        uint8_t chunk[4096];
        const ssize_t n = rawframe::receiveClosingDescriptors(mFd, chunk, sizeof chunk);
        if (n <= 0) return false;
        mIn.insert(mIn.end(), chunk, chunk + n);
    }
    return true;
}

bool RawPeer::readReply(int32_t* status, int32_t* first, int timeoutMs) {
    for (;;) {
        if (!fill(rawframe::kHeaderSize, timeoutMs)) return false;
        const rawframe::Header header = rawframe::headerAt(mIn.data());
        const size_t length = header.length;
        if (!fill(rawframe::kHeaderSize + length, timeoutMs)) return false;
        // Taken after the second fill, whose insert may move the buffer.
        const uint8_t* body = mIn.data() + rawframe::kHeaderSize;
        // Other kinds of frame, and replies shorter than the 24 fixed bytes, are removed below and
        // the wait goes on.
        const bool isReply = header.kind == rawframe::kReply && length >= 24;
        if (isReply) {
            *status = int32_t(loadU32(body + 8));
            const uint32_t dataSize = loadU32(body + 16);
            const uint32_t objects = loadU32(body + 20);
            // The parcel's data follows its object table: with one object it starts at 24 + 16 =
            // 40, so the body needs 44 bytes for a first int32.
            const size_t data = 24 + size_t(objects) * 16;
            *first = dataSize >= 4 && length >= data + 4 ? int32_t(loadU32(body + data)) : 0;
        }
        mIn.erase(mIn.begin(), mIn.begin() + long(rawframe::kHeaderSize + length));
        if (isReply) return true;
    }
}

bool RawPeer::seesEndOfStream(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
        uint8_t chunk[4096];
        // If poll woke without data, this gives EAGAIN and the loop polls again. ECONNRESET counts
        // as an end too: a Unix socket reports it when the other side closes with bytes unread.
        const ssize_t n = recv(mFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0 && errno != EAGAIN) return false;
    }
}

void RawPeer::shutdownWrite() {
    // Replies can still be read after this.
    shutdown(mFd, SHUT_WR);
}

bool startSession(RawPeer& peer) {
    int32_t status = -1, result = 0;
    return peer.send(requestFrame(1, IRemoteDesktopService::START_REMOTE_SCREEN)) &&
           peer.readReply(&status, &result) && status == 0 && result == 1;
}

long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // atol skips the blanks after the colon and stops before the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    // Reached when the process is gone or its status has no such line.
    return -1;
}

long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const size_t at = text.rfind(')');
    if (at == std::string::npos) return -1;
    // Skips the parenthesis and the blank, so field 1 is the process state. The search above runs
    // from the end because a command name may itself contain parentheses.
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::atol(field.c_str());
    }
    return ticks;
}

}  // namespace rds::hostile
