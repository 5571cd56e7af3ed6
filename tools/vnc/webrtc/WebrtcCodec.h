// What a WebRTC offer says of the stream, before any of it has been encoded: H.264 as the
// payloader sends it, its profile and level left to the stream.
#pragma once

#include <gst/gst.h>

namespace rds {

inline GstCaps* webrtcCodecPreferences() {
    return gst_caps_from_string(
            "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000,"
            "packetization-mode=(string)1");
}

}  // namespace rds
