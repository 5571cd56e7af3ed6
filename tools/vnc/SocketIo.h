// Bounded reads and writes on a connection that the bridge answers itself (a refusal, a
// page's file): a peer that stops reading or sends slowly costs this connection its time
// limit, never more.
#pragma once

#include <chrono>
#include <cstddef>

namespace rds {

bool sendAll(int fd, const void* data, size_t size, std::chrono::milliseconds limit);
bool receiveExact(int fd, void* data, size_t size, std::chrono::milliseconds limit);

}  // namespace rds
