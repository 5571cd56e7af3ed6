#include "RawViewer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "Loopback.h"

namespace rds::e2e {

using Clock = std::chrono::steady_clock;

RawViewer::RawViewer(int port) : mFd(connectTo(port)) {}

bool RawViewer::read(void* data, size_t size, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    auto* bytes = static_cast<char*>(data);
    while (size > 0 && Clock::now() < deadline) {
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t got = recv(mFd, bytes, size, 0);
        if (got <= 0) return false;
        bytes += got;
        size -= size_t(got);
    }
    return size == 0;
}

bool RawViewer::handshake(std::chrono::milliseconds limit) {
    char version[12];
    if (!mFd.ok() || !read(version, sizeof version, limit) || !send("RFB 003.008\n")) {
        return false;
    }
    uint8_t count = 0;
    uint8_t types[255];
    if (!read(&count, 1, limit) || count == 0 || !read(types, count, limit) ||
        std::memchr(types, 1, count) == nullptr || !send(std::string(1, '\1'))) {
        return false;
    }
    uint32_t result = 1;
    if (!read(&result, 4, limit) || result != 0 || !send(std::string(1, '\1'))) return false;
    uint8_t init[24];  // width, height, pixel format, name length
    if (!read(init, sizeof init, limit)) return false;
    mWidth = init[0] << 8 | init[1];
    mHeight = init[2] << 8 | init[3];
    uint32_t nameLength = 0;
    std::memcpy(&nameLength, init + 20, 4);
    std::string name(ntohl(nameLength), '\0');
    return read(name.data(), name.size(), limit);
}

bool RawViewer::send(const std::string& bytes) {
    return ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

bool RawViewer::closedWithin(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[65536];
        if (recv(mFd, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
}

std::string RawViewer::updateRequest() const {
    const char request[10] = {3,
                              0,
                              0,
                              0,
                              0,
                              0,
                              char(mWidth >> 8),
                              char(mWidth & 0xff),
                              char(mHeight >> 8),
                              char(mHeight & 0xff)};
    return std::string(request, sizeof request);
}

bool RawViewer::getsUpdate(std::chrono::milliseconds limit) {
    uint8_t type = 0xff;
    return send(updateRequest()) && read(&type, 1, limit) && type == 0;
}

}  // namespace rds::e2e
