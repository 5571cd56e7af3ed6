// A video file written from a stream of encoded access units: appsrc -> parser -> muxer ->
// appsink, whose bytes go to the file's descriptor.
//
// Valid while written. Matroska and WebM are written in clusters of a second, and at the end,
// when the file can be written at any offset (a regular file), the muxer goes back for the
// duration, the segment's size and the index; MP4 as fragments of a second. So a recorder that
// is killed leaves a file that plays up to its last second at most, and one that ends leaves a
// file whose length players know.
//
// Threads and memory. push() comes from an encoder's thread and never blocks: it queues the
// unit for the muxer, which has a thread of its own (appsrc's) and writes there. When the file
// cannot keep up (a stalled disk) and kMaxQueuedBytes wait (unless told otherwise), units are
// dropped and counted, and the file goes on from the next key frame, which wantsKeyFrame() then
// asks for. A write that fails (a full disk, a file size limit) ends the recording with error().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <android-base/unique_fd.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "media/VideoEncoder.h"
#include "media/VideoFormats.h"

namespace rds {

class Recording {
  public:
    static constexpr size_t kMaxQueuedBytes = 8 << 20;

    struct Stats {
        uint64_t frames = 0;   // units given to the muxer
        uint64_t bytes = 0;    // written to the file
        uint64_t dropped = 0;  // units left out because the file fell behind
    };

    // Writes to fd, which it takes, for the file that name stands for in messages. fps 0: a
    // variable frame rate, as the units' timestamps say. Null with *error when the muxer
    // cannot be made.
    static std::unique_ptr<Recording> create(android::base::unique_fd fd, const std::string& name,
                                             Container container, VideoCodec codec, int width,
                                             int height, int fps, std::string* error,
                                             size_t maxQueuedBytes = kMaxQueuedBytes);
    ~Recording();  // ends the file where it is, without waiting
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Any thread. The file starts at the first key frame; timestamps count from it.
    void push(GstBuffer* unit);
    // Whether a key frame is wanted (a drop happened, or none has come yet); clears the ask.
    bool wantsKeyFrame();
    // No more units: the muxer writes what it holds and the file's end. Does not wait.
    void finish();
    // Waits at most timeout for the file's end (after finish) or an error: whether it ended.
    bool waitEnded(std::chrono::milliseconds timeout);
    bool ended();
    // Why the recording ended early; empty when it did not.
    std::string error();
    Stats stats();

  private:
    Recording(android::base::unique_fd fd, std::string name, size_t maxQueuedBytes);
    static GstFlowReturn onSample(GstAppSink* sink, gpointer self);
    void fail(const std::string& error);
    // Takes the bus's messages, waiting at most timeout for an end.
    void drainBus(GstClockTime timeout);

    android::base::unique_fd mFd;
    const std::string mName;
    const size_t mMaxQueuedBytes;
    GstElement* mPipeline = nullptr;
    GstElement* mSource = nullptr;

    std::mutex mLock;  // guards what follows
    bool mStarted = false;
    bool mAwaitKey = true;
    bool mKeyWanted = true;
    bool mFinished = false;
    bool mEnded = false;
    GstClockTime mFirst = GST_CLOCK_TIME_NONE;
    std::string mError;
    uint64_t mFrames = 0;
    uint64_t mDropped = 0;
    std::atomic<uint64_t> mBytes{0};  // the file's size so far
    bool mRewrites = false;           // the muxer's offsets are followed: a Matroska file
    std::atomic<bool> mFailed{false};
};

}  // namespace rds
