/*
 * Finds out what occupies a path by looking at the file and then trying to connect. Missing paths
 * and other kinds of file are settled without a connection; after that a successful connect means
 * a listener and ECONNREFUSED a leftover file.
 */
#include "daemon/SocketProbe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <android-base/unique_fd.h>

namespace rds {

SocketState probeSocket(const std::string& path, pid_t* peer, std::string* error) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a socket counts as kNotASocket.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return SocketState::kAbsent;
        *error = std::strerror(errno);
        return SocketState::kUnknown;
    }
    if (!S_ISSOCK(st.st_mode)) return SocketState::kNotASocket;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, because the terminating zero copied below needs the last byte.
    if (path.size() >= sizeof address.sun_path) {
        *error = "the path is too long for a Unix-domain socket";
        return SocketState::kUnknown;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        *error = std::strerror(errno);
        return SocketState::kUnknown;
    }
    SocketState state;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // The kernel supplies the listener's pid. If it cannot be read the socket is still live,
        // with *peer 0.
        ucred credentials{};
        socklen_t length = sizeof credentials;
        *peer = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
                        ? credentials.pid
                        : 0;
        state = SocketState::kLive;
    } else if (errno == ECONNREFUSED) {
        state = SocketState::kStale;
    } else {
        *error = std::strerror(errno);
        state = SocketState::kUnknown;
    }
    return state;
}

}  // namespace rds
