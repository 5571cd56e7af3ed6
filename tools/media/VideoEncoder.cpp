#include "media/VideoEncoder.h"

#include <sched.h>

#include <algorithm>

namespace rds {

namespace {

// x264's rate factor: sharp text, and far under the cap for a screen that changes little.
constexpr unsigned kX264Quality = 24;

class GstVideoEncoder : public VideoEncoder {
  public:
    GstVideoEncoder(const char* name, VideoCodec codec, GstElement* element)
        : mName(name), mCodec(codec), mElement(element) {}
    const char* name() const override { return mName; }
    VideoCodec codec() const override { return mCodec; }
    GstElement* element() override { return mElement; }

  private:
    const char* mName;
    VideoCodec mCodec;
    GstElement* mElement;
};

GstElement* makeX264(const EncoderSettings& o) {
    GstElement* e = gst_element_factory_make("x264enc", nullptr);
    if (e == nullptr) return nullptr;
    // The caps after it ask for constrained baseline (no CABAC, no B-frames); zerolatency drops
    // the lookahead, so a frame leaves the encoder as soon as it is made.
    gst_util_set_object_arg(G_OBJECT(e), "tune", "zerolatency");
    g_object_set(e, "threads", guint(o.threads), "bitrate", guint(o.bitrateKbps), "key-int-max",
                 guint(o.fps * o.keyFrameSeconds), "vbv-buf-capacity", guint(300), nullptr);
    if (o.qualityCapped) {
        // superfast's partitions and deblocking halve what a mostly still screen costs (a
        // moving marker and a counter: 165 against 300 kbit/s at 30 fps) for a sixth more CPU
        // on full motion; constant quality spends little on a frame that changed little,
        // where a constant bitrate spends the budget on it anyway.
        gst_util_set_object_arg(G_OBJECT(e), "speed-preset", "superfast");
        gst_util_set_object_arg(G_OBJECT(e), "pass", "qual");
        g_object_set(e, "quantizer", guint(kX264Quality), nullptr);
    } else {
        gst_util_set_object_arg(G_OBJECT(e), "speed-preset", "ultrafast");
    }
    return e;
}

GstElement* makeOpenH264(const EncoderSettings& o) {
    GstElement* e = gst_element_factory_make("openh264enc", nullptr);
    if (e == nullptr) return nullptr;
    gst_util_set_object_arg(G_OBJECT(e), "complexity", "low");
    gst_util_set_object_arg(G_OBJECT(e), "rate-control", "bitrate");
    g_object_set(e, "bitrate", guint(o.bitrateKbps) * 1000u, "gop-size",
                 guint(o.fps * o.keyFrameSeconds), "multi-thread", guint(o.threads), nullptr);
    return e;
}

// The CPUs this process may run on.
int usableCpus() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

// libvpx in its real-time mode: no frames held back for look-ahead, its fastest speed step.
// Its threads wait for each other by spinning: more of them than CPUs made 1080x1920 at 30 fps
// ten times slower on two CPUs, so there are never more.
GstElement* makeVpx(const char* factory, int fastest, const EncoderSettings& o) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (e == nullptr) return nullptr;
    const int threads = std::min(o.threads, usableCpus());
    g_object_set(e, "deadline", gint64(1), "lag-in-frames", gint(0), "cpu-used", gint(fastest),
                 "target-bitrate", gint(o.bitrateKbps * 1000), "keyframe-max-dist",
                 gint(o.fps * o.keyFrameSeconds), "threads", gint(threads), nullptr);
    gst_util_set_object_arg(G_OBJECT(e), "end-usage", "cbr");
    return e;
}

GstElement* makeVp8(const EncoderSettings& o) {
    return makeVpx("vp8enc", 16, o);
}

GstElement* makeVp9(const EncoderSettings& o) {
    GstElement* e = makeVpx("vp9enc", 9, o);
    // Its threads share a frame's rows; without it they share only its tiles.
    if (e != nullptr) g_object_set(e, "row-mt", TRUE, nullptr);
    return e;
}

struct Kind {
    const char* name;
    GstElement* (*make)(const EncoderSettings&);
};
constexpr Kind kKinds[] = {
        {"x264", makeX264},
        {"openh264", makeOpenH264},
        {"vp8", makeVp8},
        {"vp9", makeVp9},
};

const Kind* kindOf(const std::string& encoder) {
    for (const Kind& k : kKinds) {
        if (encoder == k.name) return &k;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<VideoEncoder> makeVideoEncoder(const EncoderSettings& settings,
                                               std::string* error) {
    const Kind* kind = kindOf(settings.encoder);
    if (kind == nullptr) {
        *error = "no encoder called '" + settings.encoder + "' (x264, openh264, vp8 or vp9)";
        return nullptr;
    }
    GstElement* element = kind->make(settings);
    if (element == nullptr) {
        *error = std::string("the ") + kind->name + " encoder's GStreamer plugin is not installed";
        return nullptr;
    }
    VideoCodec codec = VideoCodec::kH264;
    codecOfEncoder(kind->name, &codec);
    return std::make_unique<GstVideoEncoder>(kind->name, codec, element);
}

}  // namespace rds
