// What the bridge's WebRTC path is told on the command line: its encoder's settings (whose
// defaults suit a cellular link) and its ICE servers.
#pragma once

#include <string>

#include "media/EncoderSettings.h"

namespace rds {

struct WebrtcOptions : EncoderSettings {
    bool enabled = false;  // --webrtc
    std::string stunUrl;   // "stun:HOST:PORT", as browsers spell it
    std::string turnUrl;   // "turn:HOST:PORT?transport=tcp"
    std::string turnUser;
    std::string turnPassword;  // from --turn-password-file
};

}  // namespace rds
