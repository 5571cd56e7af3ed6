// What stands at a socket path before the daemon listens there.
#pragma once

#include <sys/types.h>

#include <string>

namespace rds {

enum class SocketState {
    kAbsent,      // nothing there
    kStale,       // a socket file that nobody listens on: a daemon died without removing it
    kLive,        // another process listens there
    kNotASocket,  // some other file, not ours to remove
    kUnknown,     // cannot tell (for instance no permission to connect)
};

// *peer receives the listener's pid for kLive, *error the reason for kUnknown.
SocketState probeSocket(const std::string& path, pid_t* peer, std::string* error);

}  // namespace rds
