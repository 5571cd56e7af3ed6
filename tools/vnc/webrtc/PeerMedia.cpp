#include "vnc/webrtc/PeerMedia.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include "vnc/webrtc/WebrtcCodec.h"

namespace rds {

namespace {

using peerwire::Type;

// The bridge's biggest message is a key frame of the session's whole screen.
constexpr size_t kMaxMessage = 32 << 20;

}  // namespace

PeerMedia::PeerMedia(android::base::unique_fd bridge) : mBridge(std::move(bridge)) {}

PeerMedia::~PeerMedia() {
    if (mPipeline != nullptr) {
        // Releases the TURN allocations before the process goes.
        gst_element_set_state(mPipeline, GST_STATE_NULL);
        gst_object_unref(mPipeline);
    }
}

int PeerMedia::run() {
    peerwire::Reader reader(kMaxMessage);
    std::string payload;
    char chunk[64 * 1024];
    for (;;) {
        // The bridge's socket and, once there is a pipeline, its bus: no wake-up without work.
        pollfd p[2] = {{mBridge.get(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (mPipeline != nullptr) {
            GstBus* bus = gst_element_get_bus(mPipeline);
            GPollFD busFd;
            gst_bus_get_pollfd(bus, &busFd);
            gst_object_unref(bus);
            p[1].fd = busFd.fd;
        }
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (mPipeline != nullptr && busError()) break;
        if (p[0].revents == 0) continue;
        const ssize_t n = recv(mBridge.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return 0;
        reader.append(chunk, size_t(n));
        Type type;
        peerwire::Reader::Next next;
        bool ok = true;
        while (ok && (next = reader.next(&type, &payload)) == peerwire::Reader::Next::kMessage) {
            ok = handle(type, payload);
        }
        if (!ok) break;
        if (next == peerwire::Reader::Next::kTooLong) {
            fail("the bridge sent a message over " + std::to_string(kMaxMessage) + " bytes");
            break;
        }
    }
    send(peerwire::frame(Type::kFailed, mReason));
    return 1;
}

bool PeerMedia::fail(const std::string& reason) {
    mReason = reason;
    return false;
}

bool PeerMedia::handle(Type type, const std::string& payload) {
    if (type == Type::kIceServers && mPipeline == nullptr) {
        const size_t nul = payload.find('\0');
        if (nul == std::string::npos) return fail("the bridge sent no ICE servers");
        return build(payload.substr(0, nul), payload.substr(nul + 1)) && offer();
    }
    if (mPipeline == nullptr) return fail("the bridge sent media before the ICE servers");
    switch (type) {
        case Type::kUnit:
            if (!payload.empty()) push(payload[0] != 0, payload.substr(1));
            return true;
        case Type::kAnswer:
            return answer(payload);
        case Type::kCandidate: {
            uint32_t mline = 0;
            std::string_view text;
            if (!peerwire::splitNumber(payload, &mline, &text)) {
                return fail("the bridge sent a candidate without its m-line");
            }
            g_signal_emit_by_name(mWebrtc, "add-ice-candidate", guint(mline),
                                  std::string(text).c_str());
            return true;
        }
        default:
            return fail("the bridge sent a message of type " + std::to_string(int(type)));
    }
}

bool PeerMedia::build(const std::string& stunUrl, const std::string& turnUrl) {
    mPipeline = gst_pipeline_new("peer");
    mSource = gst_element_factory_make("appsrc", nullptr);
    GstElement* pay = gst_element_factory_make("rtph264pay", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    mWebrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (mSource == nullptr || pay == nullptr || filter == nullptr || mWebrtc == nullptr) {
        for (GstElement* e : {mSource, pay, filter, mWebrtc}) {
            if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
        }
        mSource = mWebrtc = nullptr;
        return fail("GStreamer's WebRTC plugins are not installed");
    }
    GstCaps* caps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(mSource, "caps", caps, "is-live", TRUE, "do-timestamp", TRUE, "format",
                 GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    g_object_set(pay, "config-interval", -1, "pt", 96u, "mtu", 1200u, nullptr);
    gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
    caps = gst_caps_from_string(
            "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_util_set_object_arg(G_OBJECT(mWebrtc), "bundle-policy", "max-bundle");
    if (!stunUrl.empty()) g_object_set(mWebrtc, "stun-server", stunUrl.c_str(), nullptr);
    if (!turnUrl.empty()) g_object_set(mWebrtc, "turn-server", turnUrl.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(mPipeline), mSource, pay, filter, mWebrtc, nullptr);
    if (!gst_element_link_many(mSource, pay, filter, mWebrtc, nullptr)) {
        return fail("cannot link the peer's pipeline");
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(mWebrtc, "get-transceiver", 0, &transceiver);
    if (transceiver != nullptr) {
        GstCaps* prefs = webrtcCodecPreferences();
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", prefs, nullptr);
        gst_caps_unref(prefs);
        gst_object_unref(transceiver);
    }
    g_signal_connect(mWebrtc, "on-ice-candidate", G_CALLBACK(onCandidate), this);
    g_signal_connect(mWebrtc, "notify::connection-state", G_CALLBACK(onConnectionState), this);
    GstPad* pad = gst_element_get_static_pad(mSource, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamProbe, this, nullptr);
    gst_object_unref(pad);
    if (gst_element_set_state(mPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return fail("the peer's pipeline did not start");
    }
    return true;
}

bool PeerMedia::offer() {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(mWebrtc, "create-offer", nullptr, promise);
    GstWebRTCSessionDescription* description = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply != nullptr && gst_structure_has_field(reply, "offer")) {
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                              nullptr);
        }
    }
    gst_promise_unref(promise);
    if (description == nullptr) return fail("webrtcbin made no offer");
    promise = gst_promise_new();
    g_signal_emit_by_name(mWebrtc, "set-local-description", description, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
    gchar* sdp = gst_sdp_message_as_text(description->sdp);
    gst_webrtc_session_description_free(description);
    send(peerwire::frame(Type::kOffer, sdp));
    g_free(sdp);
    return true;
}

bool PeerMedia::answer(const std::string& text) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                     guint(text.size()), sdp) != GST_SDP_OK ||
        gst_sdp_message_medias_len(sdp) != 1) {
        gst_sdp_message_free(sdp);
        return fail("bad signaling: an answer that is not SDP of one media");
    }
    // Takes the SDP.
    GstWebRTCSessionDescription* description =
            gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(mWebrtc, "set-remote-description", description, promise);
    bool ok = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
    const GstStructure* reply = ok ? gst_promise_get_reply(promise) : nullptr;
    if (reply != nullptr && gst_structure_has_field(reply, "error")) ok = false;
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
    return ok || fail("bad signaling: an answer that webrtcbin does not take");
}

void PeerMedia::push(bool delta, const std::string& unit) {
    if (mWantKey && delta) return;
    if (gst_app_src_get_current_level_bytes(GST_APP_SRC(mSource)) > kMaxQueued) {
        mWantKey = true;
        send(peerwire::frame(Type::kKeyFrame, ""));
        return;
    }
    mWantKey = false;
    // This pipeline's clock stamps it.
    GstBuffer* buffer = gst_buffer_new_memdup(unit.data(), unit.size());
    if (delta) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    gst_app_src_push_buffer(GST_APP_SRC(mSource), buffer);
}

bool PeerMedia::busError() {
    // Every message is taken, so that none piles up on the bus (nor keeps its descriptor
    // readable); only an error matters here.
    GstBus* bus = gst_element_get_bus(mPipeline);
    bool failed = false;
    while (GstMessage* m = gst_bus_pop(bus)) {
        if (!failed && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(m, &error, nullptr);
            fail(std::string("its pipeline failed: ") +
                 (error != nullptr ? error->message : "unknown"));
            g_clear_error(&error);
            failed = true;
        }
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    return failed;
}

void PeerMedia::send(const std::string& message) {
    std::lock_guard<std::mutex> guard(mSendLock);
    size_t at = 0;
    while (at < message.size()) {
        const ssize_t n =
                ::send(mBridge.get(), message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A bridge that has gone is seen by run() as the end of its socket.
        if (n <= 0) return;
        at += size_t(n);
    }
}

void PeerMedia::onCandidate(GstElement*, guint mline, gchar* candidate, gpointer self) {
    static_cast<PeerMedia*>(self)->send(peerwire::frame(Type::kCandidate, mline, candidate));
}

void PeerMedia::onConnectionState(GstElement* webrtc, GParamSpec*, gpointer self) {
    GstWebRTCPeerConnectionState state;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    static_cast<PeerMedia*>(self)->send(peerwire::frame(Type::kState, uint32_t(state), ""));
}

GstPadProbeReturn PeerMedia::onUpstreamProbe(GstPad*, GstPadProbeInfo* info, gpointer self) {
    if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
        static_cast<PeerMedia*>(self)->send(peerwire::frame(Type::kKeyFrame, ""));
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace rds
