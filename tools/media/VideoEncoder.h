// The seam where a video encoder goes: an element that takes raw I420 frames and gives whole
// access units of one codec. H.264 (constrained baseline, byte stream, as every browser
// decodes) from x264 or openh264, VP8 or VP9 from libvpx, all through GStreamer; a device build
// puts its platform's hardware encoder behind the same interface. Key frames are asked for with
// GStreamer's upstream force-key-unit event, which every encoder element honours, so the seam
// needs no method for them.
#pragma once

#include <memory>
#include <string>

#include <gst/gst.h>

#include "media/EncoderSettings.h"
#include "media/VideoFormats.h"

namespace rds {

class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;
    virtual const char* name() const = 0;
    virtual VideoCodec codec() const = 0;
    // A floating element, to be added to the pipeline (which takes it).
    virtual GstElement* element() = 0;
};

// The encoder that settings names, or null with *error when it is not installed.
std::unique_ptr<VideoEncoder> makeVideoEncoder(const EncoderSettings& settings, std::string* error);

}  // namespace rds
