// A session's one H.264 stream for every WebRTC peer: the bridge's frame (the RFB frame, which
// the session's updates are copied into) is kept converted to I420, fed to appsrc -> the
// encoder -> appsink, and each access unit is handed to every sink. It is encoded once,
// whatever the number of peers.
//
// Feeding. A frame is fed when the session reported a change, at most fps times a second, and
// once every kRefresh on a still screen, so that a peer mends a loss without asking; with no
// sink nothing is fed and the encoder idles. Only the rows that changed since the last feed
// are converted. A new sink, or a peer's request, gets a key frame at once (the frame is fed
// again for it).
//
// Threads. frameChanged comes from the session's binder thread; the feeder has a thread of its
// own; sinks are called on the encoder's streaming thread and must not block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "media/RawFrame.h"
#include "vnc/webrtc/WebrtcOptions.h"

namespace rds {

class I420Frame;

class MediaPipeline {
  public:
    // Called with each access unit (the pipeline keeps its own reference).
    using Sink = std::function<void(GstBuffer* unit)>;

    // Null with *error when the frame's layout has no GStreamer format or the encoder is
    // missing. The frame's memory must outlive the pipeline.
    static std::unique_ptr<MediaPipeline> create(const FrameShape& shape,
                                                 const WebrtcOptions& options, std::string* error);
    // The encoder's settings for options: tuned for a screen, which is mostly still.
    static EncoderSettings encoderSettings(const WebrtcOptions& options);
    ~MediaPipeline();
    MediaPipeline(const MediaPipeline&) = delete;
    MediaPipeline& operator=(const MediaPipeline&) = delete;

    // Rows [top, bottom) of the frame changed; without them, all of it.
    void frameChanged(int top, int bottom);
    void frameChanged();
    int addSink(Sink sink);
    void removeSink(int id);  // after it returns the sink is not called again
    // Key frames come at most every kKeySpacing, so that no peer's requests (its losses, or a
    // flood of them) cost the others much.
    void requestKeyFrame();
    // Stops feeding and encoding for good (the frame's memory may go after it); the destructor
    // does it too.
    void stop();
    const char* encoderName() const { return mEncoderName; }

  private:
    MediaPipeline(const FrameShape& shape, const WebrtcOptions& options);
    void feed();
    static GstFlowReturn onSample(GstElement* sink, gpointer self);

    static constexpr std::chrono::seconds kRefresh{1};
    static constexpr std::chrono::milliseconds kKeySpacing{300};
    static constexpr int kBandRows = 16;

    const FrameShape mShape;
    const std::chrono::microseconds mInterval;
    const char* mEncoderName = "";
    GstElement* mPipeline = nullptr;
    GstElement* mSource = nullptr;
    GstElement* mAppSink = nullptr;

    std::unique_ptr<I420Frame> mI420;  // the feeder's

    std::mutex mLock;
    std::condition_variable mWake;
    bool mDirty = true;
    // The bands of kBandRows rows changed since the last feed.
    std::vector<bool> mChangedBands;
    bool mKeyWanted = false;
    bool mStopping = false;
    std::thread mFeeder;

    std::mutex mSinkLock;  // held while sinks are called
    std::map<int, Sink> mSinks;
    int mNextSink = 1;
};

}  // namespace rds
