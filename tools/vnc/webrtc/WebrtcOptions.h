// What the bridge's WebRTC path is told on the command line: its encoder's settings (whose
// defaults suit a cellular link) and its ICE servers.
#pragma once

#include <string>

#include "media/EncoderSettings.h"

namespace rds {

struct WebrtcOptions : EncoderSettings {
    bool enabled = false;      // --webrtc
    std::string stunUrl;       // "stun:HOST:PORT", as browsers spell it
    std::string turnUrl;       // "turn:HOST:PORT?transport=tcp"
    std::string turnUser;      // with turnSecret: the identity in the minted user names
    std::string turnPassword;  // from --turn-password-file
    std::string turnSecret;    // from --turn-secret-file: credentials minted for each session
    // How long a minted credential stays valid, from --turn-ttl (0 until completeWebrtcOptions
    // sets the default): coturn checks it once, when a client's connection first authenticates.
    int turnTtlSeconds = 0;
};

}  // namespace rds
