/*
 * Turns a changing screen picture into one H.264 stream and hands each coded unit to every
 * registered sink. Callers mark changed bands and set mDirty under mLock; the feeder thread wakes,
 * takes the marks, converts those bands and pushes a copy of the picture to appsrc. The encoder's
 * output comes back through onSample, which calls the sinks under mSinkLock. Where both locks are
 * held, mLock is taken first, so a sink must not call back into a method that takes either.
 * create() starts the feeder last, and stop() ends it before the pipeline.
 */
#include "vnc/webrtc/MediaPipeline.h"

#include <algorithm>
#include <cstring>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include "media/VideoEncoder.h"
#include "vnc/webrtc/I420Frame.h"

namespace rds {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

EncoderSettings MediaPipeline::encoderSettings(const WebrtcOptions& options) {
    EncoderSettings settings = options;
    settings.qualityCapped = true;
    return settings;
}

// The band count is rounded up so that a last, partial band has its mark: 1080 rows give (1080 +
// 15) / 16 = 68 bands, the last holding 8 rows. All start as changed because nothing has been
// converted yet.
MediaPipeline::MediaPipeline(const FrameShape& shape, const WebrtcOptions& options)
    : mShape(shape),
      mInterval(std::chrono::microseconds(1000000 / options.fps)),
      mI420(std::make_unique<I420Frame>(shape)),
      mChangedBands(size_t((shape.height + kBandRows - 1) / kBandRows), true) {}

std::unique_ptr<MediaPipeline> MediaPipeline::create(const FrameShape& shape,
                                                     const WebrtcOptions& options,
                                                     std::string* error) {
    // 4:2:0 wants even sides.
    if (!I420Frame::converts(shape)) {
        *error = "the session's pixel layout or odd size has no H.264 path";
        return nullptr;
    }
    std::unique_ptr<VideoEncoder> encoder = makeVideoEncoder(encoderSettings(options), error);
    if (encoder == nullptr) return nullptr;
    // The constructor is private, which std::make_unique cannot reach. From here on an early
    // return runs the destructor, so stop() has to cope with a null pipeline and a feeder that was
    // never started.
    std::unique_ptr<MediaPipeline> p(new MediaPipeline(shape, options));
    p->mEncoderName = encoder->name();

    p->mPipeline = gst_pipeline_new("encoder");
    p->mSource = gst_element_factory_make("appsrc", "frames");
    GstElement* coded = gst_element_factory_make("capsfilter", nullptr);
    p->mAppSink = gst_element_factory_make("appsink", "units");
    GstElement* enc = encoder->element();
    if (p->mSource == nullptr || coded == nullptr || p->mAppSink == nullptr) {
        *error = "GStreamer's base plugins are not installed";
        return nullptr;
    }
    // The frame rate is the most the feeder gives; the encoder's rate control counts on it.
    // The colorimetry is the conversion's, so that the stream tells the browser.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                        G_TYPE_INT, shape.width, "height", G_TYPE_INT, shape.height,
                                        "framerate", GST_TYPE_FRACTION, options.fps, 1,
                                        "colorimetry", G_TYPE_STRING, "bt601", nullptr);
    // With "block" off and the queue leaking upstream, a push into a full queue of two drops the
    // new frame instead of holding up the feeder.
    g_object_set(p->mSource, "caps", caps, "is-live", TRUE, "do-timestamp", TRUE, "format",
                 GST_FORMAT_TIME, "max-buffers", guint64(2), "block", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_util_set_object_arg(G_OBJECT(p->mSource), "leaky-type", "upstream");
    caps = gst_caps_from_string(
            "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline");
    g_object_set(coded, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Units are handed on as soon as they are coded, without waiting for the clock; if more than
    // four queue up, the oldest go.
    g_object_set(p->mAppSink, "sync", FALSE, "emit-signals", TRUE, "max-buffers", guint(4), "drop",
                 TRUE, nullptr);
    // The raw pointer stays good because the object lives on the heap and its destructor halts the
    // pipeline before any member goes. Connected before PLAYING, so the first unit is not missed.
    g_signal_connect(p->mAppSink, "new-sample", G_CALLBACK(onSample), p.get());

    gst_bin_add_many(GST_BIN(p->mPipeline), p->mSource, enc, coded, p->mAppSink, nullptr);
    if (!gst_element_link_many(p->mSource, enc, coded, p->mAppSink, nullptr)) {
        *error = std::string("cannot link the ") + p->mEncoderName +
                 " encoder for constrained-baseline H.264";
        return nullptr;
    }
    if (gst_element_set_state(p->mPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = "the encoding pipeline did not start";
        return nullptr;
    }
    p->mFeeder = std::thread([raw = p.get()] { raw->feed(); });
    return p;
}

MediaPipeline::~MediaPipeline() {
    stop();
    if (mPipeline != nullptr) gst_object_unref(mPipeline);
}

void MediaPipeline::stop() {
    {
        // The flag is set under the lock so that the feeder cannot test it, miss the notification
        // and then sleep on.
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
    }
    mWake.notify_all();
    // The feeder goes first, so nothing is pushed into a pipeline being shut down. joinable()
    // makes a second call, such as the destructor's after an explicit stop(), harmless.
    if (mFeeder.joinable()) mFeeder.join();
    if (mPipeline != nullptr) gst_element_set_state(mPipeline, GST_STATE_NULL);
}

void MediaPipeline::frameChanged(int top, int bottom) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        top = std::max(0, top);
        bottom = std::min(mShape.height, bottom);
        // Marks each band that the rows touch: rows 20 to 50 start in band 20 / 16 = 1 and mark 1,
        // 2 and 3, since 3 * 16 = 48 is still below 50.
        for (int band = top / kBandRows; band * kBandRows < bottom; ++band) {
            mChangedBands[size_t(band)] = true;
        }
        mDirty = true;
    }
    mWake.notify_one();
}

void MediaPipeline::frameChanged() {
    frameChanged(0, mShape.height);
}

int MediaPipeline::addSink(Sink sink) {
    int id;
    {
        std::lock_guard<std::mutex> guard(mSinkLock);
        id = mNextSink++;
        mSinks.emplace(id, std::move(sink));
    }
    // Asked for only once the sink is in the map: the feeder clears the request even in a round
    // that finds no sink, and the new one would then start without its key frame. mSinkLock is
    // already released, which keeps the lock order.
    requestKeyFrame();
    return id;
}

// Waits for a round of sink calls in progress, as onSample holds the same lock throughout; called
// from inside a sink, it would deadlock.
void MediaPipeline::removeSink(int id) {
    std::lock_guard<std::mutex> guard(mSinkLock);
    mSinks.erase(id);
}

void MediaPipeline::requestKeyFrame() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mKeyWanted = true;
        mDirty = true;
    }
    mWake.notify_one();
}

void MediaPipeline::feed() {
    // A change that comes a little early for the rate is fed at once: the composer and this
    // thread tick at the same rate, and a frame held back for a whole interval would be late
    // and the next one dropped.
    const auto spacing = mInterval * 3 / 4;
    // Both times are set back so that the first frame and the first key frame need not wait. At 30
    // fps mInterval is 33333 us and spacing 24999 us, so feeds may come about 25 ms apart.
    Clock::time_point last = Clock::now() - mInterval;
    Clock::time_point lastKey = Clock::now() - kKeySpacing;
    bool whole = true;
    std::vector<bool> changed;
    std::unique_lock<std::mutex> lock(mLock);
    while (!mStopping) {
        mWake.wait_for(lock, kRefresh, [this] { return mDirty || mStopping; });
        if (mStopping) break;
        // Changes that come faster than the frame rate are taken together.
        mWake.wait_until(lock, last + spacing, [this] { return mStopping; });
        if (mStopping) break;
        const Clock::time_point now = Clock::now();
        // A key frame asked for too soon after the last waits; the frames meanwhile go on.
        const bool key = mKeyWanted && now >= lastKey + kKeySpacing;
        if (key) {
            mKeyWanted = false;
            lastKey = now;
        }
        // Takes the marks and leaves a cleared set behind, so rows reported during the conversion
        // below count for the next round.
        changed.swap(mChangedBands);
        mChangedBands.assign(changed.size(), false);
        // A key request that came too soon keeps the feeder dirty, so it is tried again without a
        // new change.
        mDirty = mKeyWanted;
        bool wanted;
        {
            std::lock_guard<std::mutex> guard(mSinkLock);
            wanted = !mSinks.empty();
        }
        if (!wanted) {
            // What changed meanwhile is not kept: the first frame for a sink is converted whole.
            whole = true;
            continue;
        }
        if (whole) {
            changed.assign(changed.size(), true);
            whole = false;
        }
        last = now;
        // Conversion and push run unlocked, so frameChanged() does not wait for them.
        lock.unlock();
        // Joins neighbouring bands into one update: marks 0,1,1,0,1 give rows 16 to 48 and 64 to
        // 80. The band at end is known to be unchanged or past the last, hence end + 1.
        for (size_t band = 0; band < changed.size();) {
            size_t end = band;
            while (end < changed.size() && changed[end]) ++end;
            if (end > band) mI420->update(int(band) * kBandRows, int(end) * kBandRows);
            band = end + 1;
        }
        if (key) {
            // The event travels upstream from appsink to the encoder, and goes before the push so
            // that the request is in place for this frame.
            GstPad* pad = gst_element_get_static_pad(mAppSink, "sink");
            gst_pad_push_event(
                    pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(pad);
        }
        // Each frame gets a buffer of its own, since the encoder may still be reading an earlier
        // one while mI420 is being updated.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, mI420->size(), nullptr);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            std::memcpy(map.data, mI420->data(), mI420->size());
            gst_buffer_unmap(buffer, &map);
            // The push takes over the buffer's reference; only the failed mapping has to release
            // it here.
            gst_app_src_push_buffer(GST_APP_SRC(mSource), buffer);
        } else {
            gst_buffer_unref(buffer);
        }
        lock.lock();
    }
}

GstFlowReturn MediaPipeline::onSample(GstElement* sink, gpointer self) {
    auto* p = static_cast<MediaPipeline*>(self);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (sample == nullptr) return GST_FLOW_OK;
    // The buffer belongs to the sample, so a sink that needs it after returning must take its own
    // reference.
    GstBuffer* unit = gst_sample_get_buffer(sample);
    {
        std::lock_guard<std::mutex> guard(p->mSinkLock);
        for (auto& [id, s] : p->mSinks) s(unit);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace rds
