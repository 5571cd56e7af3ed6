// Bounded reads and writes on a connection that the bridge answers itself (a refusal, a
// page's file): a peer that stops reading or sends slowly costs this connection its time
// limit, never more.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <android-base/unique_fd.h>

namespace rds {

bool sendAll(int fd, const void* data, size_t size, std::chrono::milliseconds limit);
bool receiveExact(int fd, void* data, size_t size, std::chrono::milliseconds limit);

// A library that waits with select() aborts the process on a descriptor numbered FD_SETSIZE or
// more (the bridge's RFB server does): what strangers hold, of which there may be hundreds, is
// moved above that where the descriptor limit allows, and the numbers below are left to what
// such a library waits on. *fd stays as it is when it cannot move.
void keepAboveSelect(android::base::unique_fd* fd);

// The peer's numeric address ("?" when it has none), as the RFB server names it too: the key of
// the strangers' budget and of the wrong-password ban.
std::string peerAddress(int fd);

}  // namespace rds
