// Bounded reads and writes on a connection that the bridge answers itself (a refusal, a
// page's file): a peer that stops reading or sends slowly costs this connection its time
// limit, never more.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace rds {

bool sendAll(int fd, const void* data, size_t size, std::chrono::milliseconds limit);
bool receiveExact(int fd, void* data, size_t size, std::chrono::milliseconds limit);

// The peer's numeric address ("?" when it has none), as the RFB server names it too: the key of
// the strangers' budget and of the wrong-password ban.
std::string peerAddress(int fd);

}  // namespace rds
