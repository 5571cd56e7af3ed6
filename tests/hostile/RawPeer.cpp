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

namespace rds::hostile {

using namespace android;

namespace {

constexpr uint32_t kMagic = 0x314b5342;  // "BSK1"
constexpr uint32_t kTransaction = 1;
constexpr uint32_t kReply = 2;
constexpr uint32_t kSenderBinder = 1;
constexpr uint32_t kFd = 3;
constexpr uint32_t kTagFd = 0x46442020;  // "FD  "
constexpr size_t kHeaderSize = 16;

void put(Bytes* out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out->insert(out->end(), b, b + n);
}
void u32(Bytes* out, uint32_t v) {
    put(out, &v, sizeof v);
}
void u64(Bytes* out, uint64_t v) {
    put(out, &v, sizeof v);
}
uint32_t loadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

}  // namespace

Bytes transactionFrame(uint64_t id, uint32_t code, const Parcel& data, uint32_t flags) {
    Bytes body;
    u64(&body, id);
    u64(&body, 0);  // parent
    u64(&body, 0);  // the root object
    u32(&body, code);
    u32(&body, flags);
    u32(&body, uint32_t(data.dataSize()));
    u32(&body, uint32_t(data.objects().size()));
    uint64_t handle = 0;
    for (const Parcel::Object& object : data.objects()) {
        u32(&body, uint32_t(object.offset));
        u32(&body, kSenderBinder);
        u64(&body, ++handle);
    }
    put(&body, data.data(), data.dataSize());
    Bytes frame;
    u32(&frame, kMagic);
    u32(&frame, kTransaction);
    u32(&frame, uint32_t(body.size()));
    u32(&frame, 0);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

Bytes requestFrame(uint64_t id, uint32_t code, uint32_t flags) {
    Parcel data;
    if (code == IRemoteDesktopService::SET_REMOTE_SCREEN_LISTENER) {
        data.writeInterfaceToken(IRemoteDesktopService::descriptor);
        data.writeStrongBinder(sp<IBinder>(new BBinder()));
    } else {
        test::writeGateRequest(code, &data);
    }
    return transactionFrame(id, code, data, flags);
}

Bytes pingWithABrokenDescriptorTable() {
    Bytes body;
    u64(&body, 1);  // id
    u64(&body, 0);  // parent
    u64(&body, 0);  // the root object
    u32(&body, IBinder::PING_TRANSACTION);
    u32(&body, 0);  // flags
    u32(&body, 8);  // data size: one object's tag and index
    u32(&body, 2);  // objects
    u32(&body, 0);  // the first at offset 0, descriptor 0: as the data records it
    u32(&body, kFd);
    u64(&body, 0);
    u32(&body, 8);  // the second at offset 8, past the data
    u32(&body, kFd);
    u64(&body, 1);
    u32(&body, kTagFd);
    u32(&body, 0);
    Bytes frame;
    u32(&frame, kMagic);
    u32(&frame, kTransaction);
    u32(&frame, uint32_t(body.size()));
    u32(&frame, 2);  // descriptors
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

RawPeer::RawPeer(const std::string& socketPath) {
    mFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (mFd >= 0 && connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        close(mFd);
        mFd = -1;
    }
}

RawPeer::~RawPeer() {
    if (mFd >= 0) close(mFd);
}

bool RawPeer::send(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

bool RawPeer::sendWithDescriptors(const Bytes& bytes, const std::vector<int>& fds) {
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
    return sendmsg(mFd, &msg, MSG_NOSIGNAL) == ssize_t(bytes.size());
}

size_t RawPeer::sendWithoutWaiting(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
                ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += size_t(n);
    }
    return sent;
}

bool RawPeer::fill(size_t bytes, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mIn.size() < bytes) {
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
        uint8_t chunk[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)];
        iovec iov{chunk, sizeof chunk};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(mFd, &msg, MSG_CMSG_CLOEXEC);
        if (n <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                close(fd);
            }
        }
        mIn.insert(mIn.end(), chunk, chunk + n);
    }
    return true;
}

bool RawPeer::readReply(int32_t* status, int32_t* first, int timeoutMs) {
    for (;;) {
        if (!fill(kHeaderSize, timeoutMs)) return false;
        const uint32_t kind = loadU32(mIn.data() + 4);
        const size_t length = loadU32(mIn.data() + 8);
        if (!fill(kHeaderSize + length, timeoutMs)) return false;
        const uint8_t* body = mIn.data() + kHeaderSize;
        const bool isReply = kind == kReply && length >= 24;
        if (isReply) {
            *status = int32_t(loadU32(body + 8));
            const uint32_t dataSize = loadU32(body + 16);
            const uint32_t objects = loadU32(body + 20);
            const size_t data = 24 + size_t(objects) * 16;
            *first = dataSize >= 4 && length >= data + 4 ? int32_t(loadU32(body + data)) : 0;
        }
        mIn.erase(mIn.begin(), mIn.begin() + long(kHeaderSize + length));
        if (isReply) return true;
    }
}

bool RawPeer::seesEndOfStream(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
        uint8_t chunk[4096];
        const ssize_t n = recv(mFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0 && errno != EAGAIN) return false;
    }
}

void RawPeer::shutdownWrite() {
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
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const size_t at = text.rfind(')');
    if (at == std::string::npos) return -1;
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::atol(field.c_str());
    }
    return ticks;
}

}  // namespace rds::hostile
