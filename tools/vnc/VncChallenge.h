// VNC authentication's check, for the bridge's own VNC handshake and the WebRTC path's sign-in:
// the response must be the 16-byte challenge DES-encrypted with one of the passwords (its first
// 8 characters), as an RFB viewer computes it. A file of its own, as LibVNCServer's header
// redefines TRUE for whoever includes GLib too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rds {

constexpr size_t kVncChallengeBytes = 16;

bool vncResponseMatches(const uint8_t* challenge, const uint8_t* response, size_t responseBytes,
                        const std::vector<std::string>& passwords);

}  // namespace rds
