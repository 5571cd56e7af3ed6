// What the bridge's WebRTC path is told on the command line. The defaults suit a cellular
// link: a phone's screen mostly still, now and then scrolled.
#pragma once

#include <string>

namespace rds {

struct WebrtcOptions {
    bool enabled = false;          // --webrtc
    std::string encoder = "x264";  // "x264" or "openh264"
    int bitrateKbps = 2000;
    int fps = 30;
    int keyFrameSeconds = 10;  // peers ask for key frames on loss; this bounds a lost one
    int threads = 4;      // of the encoder; its default (one per core) costs more than it gains
    std::string stunUrl;  // "stun:HOST:PORT", as browsers spell it
    std::string turnUrl;  // "turn:HOST:PORT?transport=tcp"
    std::string turnUser;
    std::string turnPassword;  // from --turn-password-file
};

}  // namespace rds
