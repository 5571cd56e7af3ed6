// The seam where an H.264 encoder goes: an element that takes raw I420 frames and gives
// constrained-baseline byte-stream access units, as every browser decodes. Here x264 or openh264
// through GStreamer; a device build puts its platform's hardware encoder behind the same
// interface. Key frames are asked for with GStreamer's upstream force-key-unit event, which
// every encoder element honours, so the seam needs no method for them.
#pragma once

#include <memory>
#include <string>

#include <gst/gst.h>

#include "vnc/webrtc/WebrtcOptions.h"

namespace rds {

class H264Encoder {
  public:
    virtual ~H264Encoder() = default;
    virtual const char* name() const = 0;
    // A floating element, to be added to the pipeline (which takes it).
    virtual GstElement* element() = 0;
};

// The encoder that options names, or null with *error when it is not installed.
std::unique_ptr<H264Encoder> makeH264Encoder(const WebrtcOptions& options, std::string* error);

}  // namespace rds
