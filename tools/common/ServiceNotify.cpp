/*
 * Sends one datagram to the socket that the environment names, with a new socket for each call and
 * no state kept between calls. An empty variable counts as unset.
 */
#include "common/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <android-base/unique_fd.h>

namespace rds {

bool notifyServiceManager(const std::string& state, std::string* error) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || *name == 0) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(name);
    // Something must follow the first character, and the name must fit sun_path. It may fill it to
    // the last byte, as the size passed to sendto tells where it ends.
    if ((name[0] != '/' && name[0] != '@') || length < 2 || length > sizeof(address.sun_path)) {
        *error = std::string("NOTIFY_SOCKET '") + name + "' is no socket path or abstract name";
        return false;
    }
    std::memcpy(address.sun_path, name, length);
    // An abstract name's first byte is NUL, and its length is all of it: no terminator.
    if (name[0] == '@') address.sun_path[0] = 0;
    // '@abc' gives the offset of sun_path plus 4. Passing the whole structure would make the
    // trailing zero bytes part of an abstract name and so address another socket.
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + length);

    const android::base::unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        *error = std::string("cannot make a socket for NOTIFY_SOCKET: ") + std::strerror(errno);
        return false;
    }
    const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), size);
    const int sendError = errno;
    if (sent != ssize_t(state.size())) {
        *error = std::string("cannot notify ") + name + ": " +
                 (sent < 0 ? std::strerror(sendError) : "the datagram was cut short");
        return false;
    }
    return true;
}

}  // namespace rds
