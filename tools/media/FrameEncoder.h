// Raw frames in, access units out, through the encoder seam: appsrc -> videoconvert (to I420)
// -> the encoder -> appsink. For a tool that encodes a session's frames at a rate of its own
// (the bridge's viewers share MediaPipeline instead). Each frame is pushed with its timestamp;
// the units go to the sink on the encoder's streaming thread, which must not block for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "media/EncoderSettings.h"
#include "media/RawFrame.h"
#include "media/VideoEncoder.h"

namespace rds {

class FrameEncoder {
  public:
    using Sink = std::function<void(GstBuffer* unit)>;

    // shape's layout and size (its pixels are not looked at); settings.fps is the stream's
    // rate. Null with *error when the layout or size has no path to the encoder, or the
    // encoder is missing.
    static std::unique_ptr<FrameEncoder> create(const FrameShape& shape,
                                                const EncoderSettings& settings, Sink sink,
                                                std::string* error);
    ~FrameEncoder();
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    const char* encoderName() const { return mEncoderName; }
    VideoCodec codec() const { return mCodec; }
    // Copies a frame of the shape (rows of width x bpp bytes, one after another) in for pts.
    // Waits while the encoder holds two frames already. False once the pipeline failed.
    bool push(const uint8_t* pixels, GstClockTime pts);
    // The next frame pushed is made a key frame.
    void requestKeyFrame();
    // Ends the stream and waits at most timeout for its last units: whether they came.
    bool finish(std::chrono::milliseconds timeout, std::string* error);

  private:
    explicit FrameEncoder(const FrameShape& shape) : mShape(shape) {}
    static GstFlowReturn onSample(GstAppSink* sink, gpointer self);

    const FrameShape mShape;
    Sink mSink;
    const char* mEncoderName = "";
    VideoCodec mCodec = VideoCodec::kH264;
    GstVideoInfo mInfo;
    GstElement* mPipeline = nullptr;
    GstElement* mSource = nullptr;
    GstElement* mAppSink = nullptr;
};

}  // namespace rds
