/*
 * Picks an H.264 encoder by the name in the options and wraps its configured GStreamer element.
 * makeH264Encoder() tries just the one named, with no fallback, and *error tells an unknown name
 * from a missing plugin. The two makers set the same bitrate, thread and key frame options through
 * different property names and units.
 */
#include "vnc/webrtc/H264Encoder.h"

namespace rds {

namespace {

// Takes no reference to the element and drops none, so its lifetime is up to whoever adds it to a
// pipeline.
class GstH264Encoder : public H264Encoder {
  public:
    GstH264Encoder(const char* name, GstElement* element) : mName(name), mElement(element) {}
    const char* name() const override { return mName; }
    GstElement* element() override { return mElement; }

  private:
    const char* mName;
    GstElement* mElement;
};

GstElement* makeX264(const WebrtcOptions& o) {
    GstElement* e = gst_element_factory_make("x264enc", nullptr);
    if (e == nullptr) return nullptr;
    // ultrafast is baseline already (no CABAC, no B-frames); zerolatency drops the lookahead,
    // so a frame leaves the encoder as soon as it is made.
    gst_util_set_object_arg(G_OBJECT(e), "speed-preset", "ultrafast");
    gst_util_set_object_arg(G_OBJECT(e), "tune", "zerolatency");
    // g_object_set reads each argument by its property's type, so the casts to guint matter. At 30
    // fps and 2 s between key frames, key-int-max is 60.
    g_object_set(e, "threads", guint(o.threads), "bitrate", guint(o.bitrateKbps), "key-int-max",
                 guint(o.fps * o.keyFrameSeconds), "vbv-buf-capacity", guint(300), nullptr);
    return e;
}

GstElement* makeOpenH264(const WebrtcOptions& o) {
    GstElement* e = gst_element_factory_make("openh264enc", nullptr);
    if (e == nullptr) return nullptr;
    gst_util_set_object_arg(G_OBJECT(e), "complexity", "low");
    gst_util_set_object_arg(G_OBJECT(e), "rate-control", "bitrate");
    // openh264enc takes bits per second where x264enc takes kbit/s: 2000 becomes 2000000.
    g_object_set(e, "bitrate", guint(o.bitrateKbps) * 1000u, "gop-size",
                 guint(o.fps * o.keyFrameSeconds), "multi-thread", guint(o.threads), nullptr);
    return e;
}

}  // namespace

std::unique_ptr<H264Encoder> makeH264Encoder(const WebrtcOptions& options, std::string* error) {
    GstElement* element = nullptr;
    const char* name = nullptr;
    if (options.encoder == "x264") {
        name = "x264";
        element = makeX264(options);
    } else if (options.encoder == "openh264") {
        name = "openh264";
        element = makeOpenH264(options);
    } else {
        *error = "no encoder called '" + options.encoder + "' (x264 or openh264)";
        return nullptr;
    }
    if (element == nullptr) {
        *error = std::string("the ") + name + " encoder's GStreamer plugin is not installed";
        return nullptr;
    }
    return std::make_unique<GstH264Encoder>(name, element);
}

}  // namespace rds
