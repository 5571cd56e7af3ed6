// How a video encoder behind the seam (VideoEncoder) is set up: what the bridge's WebRTC path
// and the recordings are told on their command lines. The defaults suit a cellular link: a
// phone's screen mostly still, now and then scrolled.
#pragma once

#include <string>

namespace rds {

struct EncoderSettings {
    std::string encoder = "x264";  // x264 or openh264 (H.264), vp8 or vp9
    int bitrateKbps = 2000;
    int fps = 30;
    int keyFrameSeconds = 10;  // viewers ask for key frames on loss; this bounds a lost one
    int threads = 4;  // of the encoder; its default (one per core) costs more than it gains
    // x264 at constant quality up to bitrateKbps, and superfast: a screen that changes little
    // costs a fraction of the bitrate (the bridge's WebRTC stream); otherwise a constant
    // bitrate, ultrafast.
    bool qualityCapped = false;
};

}  // namespace rds
