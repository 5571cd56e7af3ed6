/*
 * Encodes raw frames through a GStreamer pipeline and hands each coded unit to a callback. create
 * builds and starts the pipeline; push then copies frames into appsrc on the caller's thread,
 * while onSample takes the results from appsink on a streaming thread. finish comes after the last
 * push and waits until the pipeline reports its end or an error, or the time is up.
 */
#include "media/FrameEncoder.h"

#include <cstring>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

namespace rds {

std::unique_ptr<FrameEncoder> FrameEncoder::create(const FrameShape& shape,
                                                   const EncoderSettings& settings, Sink sink,
                                                   std::string* error) {
    const char* format = rawVideoFormat(shape);
    if (format == nullptr) {
        *error = "the session's pixel layout has no path to a video encoder";
        return nullptr;
    }
    // 4:2:0 wants even sides.
    if (shape.width % 2 != 0 || shape.height % 2 != 0) {
        *error = "a video of " + std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                 " frames needs even sides";
        return nullptr;
    }
    std::unique_ptr<VideoEncoder> encoder = makeVideoEncoder(settings, error);
    if (encoder == nullptr) return nullptr;
    std::unique_ptr<FrameEncoder> e(new FrameEncoder(shape));
    e->mSink = std::move(sink);
    e->mEncoderName = encoder->name();
    e->mCodec = encoder->codec();
    // Setting the format resets the whole info, so the frame rate has to be written after it. push
    // later takes buffer size, stride and frame duration from here.
    gst_video_info_set_format(&e->mInfo, gst_video_format_from_string(format), guint(shape.width),
                              guint(shape.height));
    e->mInfo.fps_n = settings.fps;
    e->mInfo.fps_d = 1;

    e->mPipeline = gst_pipeline_new("frames");
    e->mSource = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* raw = gst_element_factory_make("capsfilter", nullptr);
    e->mAppSink = gst_element_factory_make("appsink", nullptr);
    GstElement* enc = encoder->element();
    if (e->mSource == nullptr || convert == nullptr || raw == nullptr || e->mAppSink == nullptr) {
        *error = "GStreamer's base plugins are not installed";
        return nullptr;
    }
    GstCaps* caps = gst_video_info_to_caps(&e->mInfo);
    // block makes push wait while the queue is full, so raw frames do not pile up behind a slow
    // encoder.
    g_object_set(e->mSource, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE,
                 "max-buffers", guint64(2), "block", TRUE, nullptr);
    gst_caps_unref(caps);
    caps = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(raw, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Without sync, units come out as soon as they are coded rather than at their presentation
    // times.
    g_object_set(e->mAppSink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    // appsink copies the callbacks but keeps the raw pointer, which stays good because the object
    // does not move and its destructor stops the pipeline.
    gst_app_sink_set_callbacks(GST_APP_SINK(e->mAppSink), &callbacks, e.get(), nullptr);

    gst_bin_add_many(GST_BIN(e->mPipeline), e->mSource, convert, raw, enc, e->mAppSink, nullptr);
    if (!gst_element_link_many(e->mSource, convert, raw, enc, e->mAppSink, nullptr)) {
        *error = std::string("cannot link the ") + e->mEncoderName + " encoder";
        return nullptr;
    }
    if (gst_element_set_state(e->mPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = "the encoding pipeline did not start";
        return nullptr;
    }
    return e;
}

FrameEncoder::~FrameEncoder() {
    if (mPipeline == nullptr) return;
    // Going to NULL ends the streaming threads, so no onSample can run on an object that is being
    // destroyed.
    gst_element_set_state(mPipeline, GST_STATE_NULL);
    gst_object_unref(mPipeline);
}

bool FrameEncoder::push(const uint8_t* pixels, GstClockTime pts) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, mInfo.size, nullptr);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return false;
    }
    // GStreamer's rows may be longer than the frame's (24-bit rows are padded to 4 bytes).
    const size_t rowBytes = size_t(mShape.width) * size_t(mShape.bpp);
    // For 24-bit pixels 1082 wide, a row is 3246 bytes and the stride 3248.
    const size_t stride = size_t(GST_VIDEO_INFO_PLANE_STRIDE(&mInfo, 0));
    for (int y = 0; y < mShape.height; ++y) {
        std::memcpy(map.data + size_t(y) * stride, pixels + size_t(y) * rowBytes, rowBytes);
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(GST_SECOND, mInfo.fps_d, mInfo.fps_n);
    // appsrc takes over the buffer whatever it returns, so there is no unref here.
    return gst_app_src_push_buffer(GST_APP_SRC(mSource), buffer) == GST_FLOW_OK;
}

void FrameEncoder::requestKeyFrame() {
    GstPad* pad = gst_element_get_static_pad(mAppSink, "sink");
    // An event pushed from a sink pad travels upstream, here to the encoder; without a time it
    // asks for a key frame as soon as possible.
    gst_pad_push_event(pad,
                       gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
}

bool FrameEncoder::finish(std::chrono::milliseconds timeout, std::string* error) {
    gst_app_src_end_of_stream(GST_APP_SRC(mSource));
    GstBus* bus = gst_element_get_bus(mPipeline);
    // The end reaches the bus after appsink has passed on the last unit, so success means that
    // mSink has seen them all. An earlier pipeline error is found here too.
    GstMessage* m = gst_bus_timed_pop_filtered(bus, GstClockTime(timeout.count()) * GST_MSECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    bool done = false;
    if (m == nullptr) {
        *error = "the encoder did not finish in time";
    } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        *error = std::string("the encoder failed: ") + (e != nullptr ? e->message : "?");
        g_clear_error(&e);
    } else {
        done = true;
    }
    if (m != nullptr) gst_message_unref(m);
    return done;
}

GstFlowReturn FrameEncoder::onSample(GstAppSink* sink, gpointer self) {
    auto* e = static_cast<FrameEncoder*>(self);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_OK;
    // The unit belongs to the sample: mSink has to take its own reference to keep it beyond the
    // call.
    if (GstBuffer* unit = gst_sample_get_buffer(sample)) e->mSink(unit);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace rds
