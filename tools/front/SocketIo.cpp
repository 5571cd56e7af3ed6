#include "front/SocketIo.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace rds {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for events until deadline; false when the time is up or the wait failed.
bool await(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

bool sendAll(int fd, const void* data, size_t size, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            size -= size_t(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!await(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool receiveExact(int fd, void* data, size_t size, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = recv(fd, bytes, size, MSG_DONTWAIT);
        if (got > 0) {
            bytes += got;
            size -= size_t(got);
        } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!await(fd, POLLIN, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void keepAboveSelect(android::base::unique_fd* fd) {
    android::base::unique_fd high(fcntl(*fd, F_DUPFD_CLOEXEC, FD_SETSIZE));
    if (high.ok()) *fd = std::move(high);
}

std::string peerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST] = "?";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST);
    }
    return host;
}

}  // namespace rds
