#include "front/TcpListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "front/SocketIo.h"

namespace rds {

bool isLoopback(const std::string& address) {
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

TcpListener::~TcpListener() {
    stop();
}

bool TcpListener::open(const std::string& address, int port, std::string* error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        length = sizeof *v6;
    } else {
        *error = "'" + address + "' is not a numeric IPv4 or IPv6 address";
        return false;
    }
    mFd.reset(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (mFd < 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) setsockopt(mFd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(mFd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(mFd, 64) != 0) {
        *error = "cannot listen on " + address + " port " + std::to_string(port) + ": " +
                 std::strerror(errno);
        mFd.reset();
        return false;
    }
    if (getsockname(mFd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        *error = std::string("cannot read the listening port: ") + std::strerror(errno);
        mFd.reset();
        return false;
    }
    mPort = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
    return true;
}

void TcpListener::start(std::function<void(android::base::unique_fd fd)> accepted) {
    mThread = std::thread([this, accepted = std::move(accepted)] {
        for (;;) {
            android::base::unique_fd fd(accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC));
            if (fd.ok()) {
                keepAboveSelect(&fd);
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                accepted(std::move(fd));
            } else if (errno == EINVAL) {
                return;  // stop() shut the socket down
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: let connections wait in the backlog a moment
                // instead of spinning.
                usleep(100 * 1000);
            }
        }
    });
}

void TcpListener::stop() {
    if (mFd < 0) return;
    shutdown(mFd, SHUT_RDWR);
    if (mThread.joinable()) mThread.join();
    mFd.reset();
}

}  // namespace rds
