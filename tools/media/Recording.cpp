#include "media/Recording.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

namespace rds {

namespace {

// A new cluster (Matroska) or fragment (MP4) at least this often: what a killed recorder
// loses at most.
constexpr GstClockTime kPieceDuration = GST_SECOND;

// seekable: the file takes writes at any offset, so that Matroska's muxer can go back at the
// end for what only the end knows (the duration, the segment's size, the index).
GstElement* makeMuxer(Container container, bool seekable) {
    GstElement* mux = nullptr;
    switch (container) {
        case Container::kMp4:
            mux = gst_element_factory_make("mp4mux", nullptr);
            if (mux != nullptr) {
                g_object_set(mux, "fragment-duration", guint(kPieceDuration / GST_MSECOND),
                             nullptr);
                gst_util_set_object_arg(G_OBJECT(mux), "fragment-mode", "dash-or-mss");
            }
            return mux;
        case Container::kMatroska:
        case Container::kWebm:
            mux = gst_element_factory_make(
                    container == Container::kWebm ? "webmmux" : "matroskamux", nullptr);
            if (mux != nullptr) {
                g_object_set(mux, "streamable", seekable ? FALSE : TRUE, "max-cluster-duration",
                             gint64(kPieceDuration), nullptr);
            }
            return mux;
    }
    return nullptr;
}

// appsink does not say that it can seek; the muxer asks before it starts, and writes as for
// streaming when nobody says yes.
GstPadProbeReturn answerSeekable(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_SEEKING) return GST_PAD_PROBE_OK;
    GstFormat format;
    gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
    if (format != GST_FORMAT_BYTES) return GST_PAD_PROBE_OK;
    gst_query_set_seeking(query, GST_FORMAT_BYTES, TRUE, 0, -1);
    return GST_PAD_PROBE_HANDLED;
}

const char* codedCaps(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::kH264:
            // H.264 arrives with start codes, one whole picture a buffer; h264parse turns it into
            // the length-prefixed form that the muxers take.
            return "video/x-h264,stream-format=byte-stream,alignment=au";
        case VideoCodec::kVp8:
            return "video/x-vp8";
        case VideoCodec::kVp9:
            return "video/x-vp9";
    }
    return "";
}

}  // namespace

Recording::Recording(android::base::unique_fd fd, std::string name, size_t maxQueuedBytes)
    : mFd(std::move(fd)), mName(std::move(name)), mMaxQueuedBytes(maxQueuedBytes) {}

std::unique_ptr<Recording> Recording::create(android::base::unique_fd fd, const std::string& name,
                                             Container container, VideoCodec codec, int width,
                                             int height, int fps, std::string* error,
                                             size_t maxQueuedBytes) {
    if (!containerHolds(container, codec)) {
        *error = std::string("a ") + containerName(container) + " file cannot hold " +
                 codecName(codec);
        return nullptr;
    }
    // A regular file; a pipe or a terminal takes bytes in order only.
    const bool seekable = lseek(fd.get(), 0, SEEK_CUR) >= 0;
    std::unique_ptr<Recording> r(new Recording(std::move(fd), name, maxQueuedBytes));
    r->mRewrites = seekable && container != Container::kMp4;
    r->mPipeline = gst_pipeline_new("recording");
    r->mSource = gst_element_factory_make("appsrc", nullptr);
    GstElement* mux = makeMuxer(container, seekable);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstElement* parse =
            codec == VideoCodec::kH264 ? gst_element_factory_make("h264parse", nullptr) : nullptr;
    if (r->mSource == nullptr || mux == nullptr || sink == nullptr ||
        (codec == VideoCodec::kH264 && parse == nullptr)) {
        for (GstElement* e : {r->mSource, mux, sink, parse}) {
            if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
        }
        r->mSource = nullptr;
        *error = std::string("GStreamer's ") + containerName(container) +
                 " muxer is not installed (gstreamer1.0-plugins-good and -bad)";
        return nullptr;
    }
    GstCaps* caps = gst_caps_from_string(codedCaps(codec));
    gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                        GST_TYPE_FRACTION, fps, 1, nullptr);
    // The queue is bounded by push(), which looks at its level; appsrc itself never blocks.
    g_object_set(r->mSource, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "max-bytes",
                 guint64(2 * maxQueuedBytes), "block", FALSE, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", FALSE, "max-buffers", guint(1), nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, r.get(), nullptr);
    if (r->mRewrites) {
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answerSeekable, nullptr,
                          nullptr);
        gst_object_unref(pad);
    }

    gst_bin_add_many(GST_BIN(r->mPipeline), r->mSource, mux, sink, nullptr);
    bool linked;
    if (parse != nullptr) {
        gst_bin_add(GST_BIN(r->mPipeline), parse);
        linked = gst_element_link_many(r->mSource, parse, mux, sink, nullptr);
    } else {
        linked = gst_element_link_many(r->mSource, mux, sink, nullptr);
    }
    if (!linked) {
        *error = std::string("cannot link the ") + containerName(container) + " muxer for " +
                 codecName(codec);
        return nullptr;
    }
    if (gst_element_set_state(r->mPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = "the recording's pipeline did not start";
        return nullptr;
    }
    return r;
}

Recording::~Recording() {
    if (mPipeline == nullptr) return;
    // The pipeline stops here, before mFd is closed with the other members, so onSample cannot
    // write to a closed descriptor. Whatever is still queued is discarded.
    gst_element_set_state(mPipeline, GST_STATE_NULL);
    gst_object_unref(mPipeline);
}

// Feeds one coded unit, or drops it. After a drop the following units depend on a missing picture,
// so they are skipped until a key frame arrives.
void Recording::push(GstBuffer* unit) {
    if (mFailed.load()) return;
    const bool key = !GST_BUFFER_FLAG_IS_SET(unit, GST_BUFFER_FLAG_DELTA_UNIT);
    std::lock_guard<std::mutex> guard(mLock);
    if (mFinished) return;
    // Before the first key frame nothing is dropped: the file has not started.
    if (mAwaitKey && !key) {
        if (mStarted) ++mDropped;
        return;
    }
    // A key frame has to pass this test too: if the queue is still too long, it is dropped and
    // another one asked for.
    if (gst_app_src_get_current_level_bytes(GST_APP_SRC(mSource)) > mMaxQueuedBytes) {
        ++mDropped;
        mAwaitKey = true;
        mKeyWanted = true;
        return;
    }
    mStarted = true;
    mAwaitKey = false;
    const GstClockTime pts = GST_BUFFER_PTS(unit);
    if (!GST_CLOCK_TIME_IS_VALID(mFirst)) mFirst = pts;
    // The same memory, with the file's own timestamps.
    GstBuffer* copy = gst_buffer_copy(unit);
    // Times count from the first unit: one at 5.04 s after a start at 5 s gets 0.04 s. An earlier
    // pts is left alone, as the unsigned difference would wrap. DTS equals PTS, which suits
    // streams without reordered pictures.
    if (GST_CLOCK_TIME_IS_VALID(pts) && pts >= mFirst) {
        GST_BUFFER_PTS(copy) = pts - mFirst;
        GST_BUFFER_DTS(copy) = pts - mFirst;
    }
    ++mFrames;
    // This runs under mLock, which fail also takes on the streaming thread, so appsrc has to stay
    // non-blocking.
    gst_app_src_push_buffer(GST_APP_SRC(mSource), copy);
}

// Reading clears the request, and units skipped while waiting for the key frame do not raise it
// again, so the caller has to act on a true answer.
bool Recording::wantsKeyFrame() {
    std::lock_guard<std::mutex> guard(mLock);
    const bool wanted = mKeyWanted;
    mKeyWanted = false;
    return wanted;
}

// Sharing mLock with push makes sure that no unit follows the end of stream. The muxer still has
// to write its last piece, and waitEnded tells when it has.
void Recording::finish() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mFinished) return;
    mFinished = true;
    gst_app_src_end_of_stream(GST_APP_SRC(mSource));
}

// True after a failure as well as after a proper end; error tells them apart.
bool Recording::waitEnded(std::chrono::milliseconds timeout) {
    drainBus(GstClockTime(timeout.count()) * GST_MSECOND);
    std::lock_guard<std::mutex> guard(mLock);
    return mEnded;
}

bool Recording::ended() {
    return waitEnded(std::chrono::milliseconds(0));
}

std::string Recording::error() {
    drainBus(0);
    std::lock_guard<std::mutex> guard(mLock);
    return mError;
}

Recording::Stats Recording::stats() {
    std::lock_guard<std::mutex> guard(mLock);
    return Stats{mFrames, mBytes.load(), mDropped};
}

// The first error wins, and mFailed makes push return at once. The caller must not hold mLock,
// which is not recursive.
void Recording::fail(const std::string& error) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mError.empty()) mError = error;
    mEnded = true;
    mFailed = true;
}

// Takes the end or an error off the bus. mLock is let go during the wait, so push and onSample can
// carry on.
void Recording::drainBus(GstClockTime timeout) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mEnded) return;
    }
    GstBus* bus = gst_element_get_bus(mPipeline);
    const auto kinds = GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    GstClockTime wait = timeout;
    while (GstMessage* m = gst_bus_timed_pop_filtered(bus, wait, kinds)) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            // A failed write's own words come first; the pipeline's follow from it.
            fail("the recording's pipeline failed: " +
                 std::string(e != nullptr ? e->message : "?"));
            g_clear_error(&e);
        } else {
            std::lock_guard<std::mutex> guard(mLock);
            mEnded = true;
        }
        gst_message_unref(m);
        std::lock_guard<std::mutex> guard(mLock);
        if (mEnded) break;
        wait = 0;
    }
    gst_object_unref(bus);
}

GstFlowReturn Recording::onSample(GstAppSink* sink, gpointer self) {
    auto* r = static_cast<Recording*>(self);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_OK;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstFlowReturn result = GST_FLOW_OK;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The muxer's own offset, which goes back at the end to what only the end knows.
        uint64_t at = r->mRewrites && GST_BUFFER_OFFSET_IS_VALID(buffer) ? GST_BUFFER_OFFSET(buffer)
                                                                         : r->mBytes.load();
        size_t done = 0;
        while (done < map.size) {
            const ssize_t n = r->mRewrites ? pwrite(r->mFd.get(), map.data + done, map.size - done,
                                                    off_t(at + done))
                                           : write(r->mFd.get(), map.data + done, map.size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int cause = n < 0 ? errno : ENOSPC;
                r->fail("cannot write " + r->mName + ": " + std::strerror(cause) + " after " +
                        std::to_string(r->mBytes.load()) + " bytes");
                result = GST_FLOW_ERROR;
                break;
            }
            done += size_t(n);
            // The file's size: a rewrite of its start makes it no longer.
            if (at + done > r->mBytes.load()) r->mBytes = at + done;
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return result;
}

}  // namespace rds
