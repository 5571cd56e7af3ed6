#include "vnc/webrtc/WebrtcPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <json-glib/json-glib.h>

#include "front/Log.h"
#include "front/SocketIo.h"
#include "vnc/VncChallenge.h"
#include "vnc/webrtc/WebrtcServer.h"

namespace rds {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Units queued for a peer beyond this mean it does not keep up.
constexpr guint64 kMaxQueued = 4 << 20;

std::string toJson(JsonBuilder* builder) {
    JsonNode* root = json_builder_get_root(builder);
    JsonGenerator* generator = json_generator_new();
    json_generator_set_root(generator, root);
    gchar* text = json_generator_to_data(generator, nullptr);
    std::string out = text;
    g_free(text);
    g_object_unref(generator);
    json_node_unref(root);
    g_object_unref(builder);
    return out;
}

std::string message(const char* type,
                    std::initializer_list<std::pair<const char*, std::string>> fields) {
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "type");
    json_builder_add_string_value(b, type);
    for (const auto& [name, value] : fields) {
        json_builder_set_member_name(b, name);
        json_builder_add_string_value(b, value.c_str());
    }
    json_builder_end_object(b);
    return toJson(b);
}

std::string candidateMessage(const std::string& candidate, int mline) {
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "type");
    json_builder_add_string_value(b, "candidate");
    json_builder_set_member_name(b, "candidate");
    json_builder_add_string_value(b, candidate.c_str());
    json_builder_set_member_name(b, "sdpMLineIndex");
    json_builder_add_int_value(b, mline);
    json_builder_end_object(b);
    return toJson(b);
}

// "stun:HOST:PORT" as browsers have it, "stun://HOST:PORT" as webrtcbin does.
std::string gstIceUrl(const std::string& url, const std::string& user,
                      const std::string& password) {
    const size_t colon = url.find(':');
    const std::string scheme = url.substr(0, colon);
    const std::string rest = url.substr(colon + 1);
    if (user.empty()) return scheme + "://" + rest;
    gchar* u = g_uri_escape_string(user.c_str(), nullptr, FALSE);
    gchar* p = g_uri_escape_string(password.c_str(), nullptr, FALSE);
    const std::string out = scheme + "://" + u + ":" + p + "@" + rest;
    g_free(u);
    g_free(p);
    return out;
}

}  // namespace

WebrtcPeer::WebrtcPeer(int id, std::unique_ptr<SignalingChannel> channel, const Context& context)
    : mId(id), mChannel(std::move(channel)), mAddress(mChannel->address()), mContext(context) {
    // Without it both ends stay empty and run() ends the peer at once.
    android::base::Pipe(&mWake[0], &mWake[1], O_CLOEXEC | O_NONBLOCK);
    mWho = "WebRTC peer " + std::to_string(mId) + " from " + mAddress;
}

WebrtcPeer::~WebrtcPeer() = default;

void WebrtcPeer::end(const std::string& reason) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mEndReason.empty()) mEndReason = reason;
    }
    const char byte = 1;
    if (write(mWake[1], &byte, 1) < 0) {
        // A full pipe has woken the thread already.
    }
}

void WebrtcPeer::post(Event event) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents.push_back(std::move(event));
    }
    const char byte = 1;
    if (write(mWake[1], &byte, 1) < 0) {
        // As above.
    }
}

std::string WebrtcPeer::leftReason() const {
    // A send fails the same way when the page has gone or stopped reading.
    return mConnected ? "the page left" : "the page left before its media connected";
}

bool WebrtcPeer::fail(const std::string& reason) {
    mReason = reason;
    return false;
}

void WebrtcPeer::run() {
    std::string error;
    bool ok = mWake[0] >= 0 && mChannel->open(&error);
    if (!ok && error.empty()) error = "no descriptors left";
    if (ok) {
        mLastRefill = Clock::now();
        mDeadline = Clock::now() + kStrangerTime;
        if (!mContext.passwords.empty()) {
            uint8_t challenge[kVncChallengeBytes];
            if (getrandom(challenge, sizeof challenge, 0) != ssize_t(sizeof challenge)) {
                ok = fail("no random bytes for the challenge");
            } else {
                mChallenge.assign(reinterpret_cast<char*>(challenge), sizeof challenge);
                gchar* text = g_base64_encode(challenge, sizeof challenge);
                ok = mChannel->send(message("hello", {{"auth", "vnc"}, {"challenge", text}}));
                g_free(text);
            }
        } else {
            ok = mChannel->send(message("hello", {{"auth", "none"}})) && admit();
        }
        while (ok) {
            pollfd p[2] = {{mChannel->fd(), POLLIN, 0}, {mWake[0], POLLIN, 0}};
            poll(p, 2, 100);
            if (p[1].revents & POLLIN) {
                char drain[64];
                while (read(mWake[0], drain, sizeof drain) > 0) {
                }
            }
            {
                std::lock_guard<std::mutex> guard(mLock);
                if (!mEndReason.empty()) {
                    mReason = mEndReason;
                    break;
                }
            }
            std::vector<std::string> messages;
            std::string bad;
            const SignalingChannel::Read r = mChannel->receive(&messages, &bad);
            // A stranger's bytes are counted before any of them is looked at.
            if (mStranger && mChannel->bytesReceived() > kStrangerBytes) {
                ok = fail("bad signaling: more than " + std::to_string(kStrangerBytes) +
                          " bytes before signing in");
                break;
            }
            for (const std::string& m : messages) {
                if (!(ok = handle(m))) break;
            }
            if (!ok) break;
            if (r == SignalingChannel::Read::kClosed) {
                ok = fail(leftReason());
            } else if (r == SignalingChannel::Read::kError) {
                ok = fail("bad signaling: " + bad);
            } else if (!mConnected && Clock::now() >= mDeadline) {
                ok = fail(mStranger ? "did not sign in in time"
                                    : "its media did not connect in time");
            } else if (mLost && Clock::now() >= mLostAt + kReconnectTime) {
                ok = fail("its media connection was lost for " +
                          std::to_string(kReconnectTime.count()) + " s");
            } else if (mJoined && Clock::now() >= mChannel->lastHeard() + kSilenceLimit) {
                // A frozen or vanished browser keeps its TCP connection and its ICE pair.
                ok = fail("the page did not answer for " + std::to_string(kSilenceLimit.count()) +
                          " s");
            } else {
                if (mJoined && Clock::now() >= mLastPing + kPingInterval) {
                    mLastPing = Clock::now();
                    ok = mChannel->ping() || fail(leftReason());
                }
                if (ok && mPipeline != nullptr) ok = drainEvents();
            }
        }
        mChannel->send(message("error", {{"message", mReason}}));
        mChannel->close();
    } else {
        mReason = error;
    }
    // A stranger's end is one that a peer can bring about again and again.
    if (mJoined) {
        vncLog("%s ended: %s", mWho.c_str(), mReason.c_str());
    } else {
        strangerLog("%s turned away: %s", mWho.c_str(), mReason.c_str());
    }
    teardown();
    mDone = true;
}

bool WebrtcPeer::admit() {
    std::string reason;
    if (!mContext.gate.join(&reason)) return fail(reason);
    mJoined = true;
    if (mContext.gate.arrived) mContext.gate.arrived(mId, mAddress);
    strangerNoMore();
    mDeadline = Clock::now() + kConnectTime;
    mLastPing = Clock::now();
    mMedia = mContext.media();
    if (mMedia == nullptr) return fail("the bridge has no H.264 encoder for this session");
    if (!buildPipeline()) return false;
    mSink = mMedia->addSink([this](GstBuffer* unit) { forward(unit); });
    // The codec preferences let the offer go before the encoder's first unit.
    return offer();
}

GstCaps* WebrtcPeer::codecPreferences() {
    return gst_caps_from_string(
            "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000,"
            "packetization-mode=(string)1");
}

bool WebrtcPeer::buildPipeline() {
    const WebrtcOptions& o = mContext.options;
    mPipeline = gst_pipeline_new(("peer-" + std::to_string(mId)).c_str());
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
    if (!o.stunUrl.empty()) {
        g_object_set(mWebrtc, "stun-server", gstIceUrl(o.stunUrl, "", "").c_str(), nullptr);
    }
    if (!o.turnUrl.empty()) {
        mTurn = sessionTurnCredential(o, g_get_real_time() / G_USEC_PER_SEC);
        g_object_set(mWebrtc, "turn-server",
                     gstIceUrl(o.turnUrl, mTurn.user, mTurn.password).c_str(), nullptr);
    }
    gst_bin_add_many(GST_BIN(mPipeline), mSource, pay, filter, mWebrtc, nullptr);
    if (!gst_element_link_many(mSource, pay, filter, mWebrtc, nullptr)) {
        return fail("cannot link the peer's pipeline");
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(mWebrtc, "get-transceiver", 0, &transceiver);
    if (transceiver != nullptr) {
        GstCaps* prefs = codecPreferences();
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

void WebrtcPeer::forward(GstBuffer* unit) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        const bool delta = GST_BUFFER_FLAG_IS_SET(unit, GST_BUFFER_FLAG_DELTA_UNIT);
        if (mWantKey && delta) return;
        if (gst_app_src_get_current_level_bytes(GST_APP_SRC(mSource)) > kMaxQueued) {
            mWantKey = true;
            post(Event(Event::kKeyFrame));
            return;
        }
        mWantKey = false;
    }
    GstBuffer* copy = gst_buffer_copy(unit);
    // This pipeline's clock stamps it again.
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(mSource), copy);
}

bool WebrtcPeer::handle(const std::string& text) {
    const Clock::time_point now = Clock::now();
    mTokens = std::min(kMessageBurst,
                       mTokens + kMessagesPerSecond *
                                         std::chrono::duration<double>(now - mLastRefill).count());
    mLastRefill = now;
    if ((mTokens -= 1) < 0) return fail("bad signaling: messages faster than the limit");

    JsonParser* parser = json_parser_new();
    bool ok = json_parser_load_from_data(parser, text.data(), gssize(text.size()), nullptr);
    JsonNode* root = ok ? json_parser_get_root(parser) : nullptr;
    JsonObject* object =
            root != nullptr && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : nullptr;
    auto field = [object](const char* name) -> const char* {
        JsonNode* node = object != nullptr ? json_object_get_member(object, name) : nullptr;
        return node != nullptr && JSON_NODE_HOLDS_VALUE(node) &&
                               json_node_get_value_type(node) == G_TYPE_STRING
                       ? json_node_get_string(node)
                       : nullptr;
    };
    const char* type = field("type");
    if (type == nullptr) {
        ok = fail("bad signaling: a message that is not a JSON object with a type");
    } else if (std::strcmp(type, "auth") == 0 && mStage == Stage::kAuth && field("response")) {
        ok = handleAuth(field("response"));
    } else if (std::strcmp(type, "answer") == 0 && mStage == Stage::kOffered && field("sdp")) {
        ok = handleAnswer(field("sdp"));
    } else if (std::strcmp(type, "candidate") == 0 && mStage == Stage::kAnswered) {
        JsonNode* index = json_object_get_member(object, "sdpMLineIndex");
        const char* candidate = field("candidate");
        ok = candidate != nullptr && index != nullptr && JSON_NODE_HOLDS_VALUE(index) &&
                             json_node_get_value_type(index) == G_TYPE_INT64
                     ? handleCandidate(candidate, int(json_node_get_int(index)))
                     : fail("bad signaling: a candidate without its text or m-line");
    } else {
        ok = fail(std::string("bad signaling: a message of type '") + type + "' out of order");
    }
    g_object_unref(parser);
    return ok;
}

bool WebrtcPeer::handleAuth(const std::string& response) {
    gsize length = 0;
    guchar* bytes = g_base64_decode(response.c_str(), &length);
    const bool right = vncResponseMatches(reinterpret_cast<const uint8_t*>(mChallenge.data()),
                                          bytes, length, mContext.passwords);
    g_free(bytes);
    // Counted and slowed with the VNC viewers' and browsers' guesses, and refused while the
    // address is banned.
    if (!mContext.gate.passwordChecked(mAddress, right)) {
        return fail(right ? "too many wrong passwords from " + mAddress : "the password was wrong");
    }
    return admit();
}

bool WebrtcPeer::offer() {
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

    const WebrtcOptions& o = mContext.options;
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "type");
    json_builder_add_string_value(b, "offer");
    json_builder_set_member_name(b, "sdp");
    json_builder_add_string_value(b, sdp);
    json_builder_set_member_name(b, "iceServers");
    json_builder_begin_array(b);
    if (!o.stunUrl.empty()) {
        json_builder_begin_object(b);
        json_builder_set_member_name(b, "urls");
        json_builder_add_string_value(b, o.stunUrl.c_str());
        json_builder_end_object(b);
    }
    if (!o.turnUrl.empty()) {
        json_builder_begin_object(b);
        json_builder_set_member_name(b, "urls");
        json_builder_add_string_value(b, o.turnUrl.c_str());
        json_builder_set_member_name(b, "username");
        json_builder_add_string_value(b, mTurn.user.c_str());
        json_builder_set_member_name(b, "credential");
        json_builder_add_string_value(b, mTurn.password.c_str());
        json_builder_end_object(b);
    }
    json_builder_end_array(b);
    json_builder_end_object(b);
    g_free(sdp);
    mStage = Stage::kOffered;
    return mChannel->send(toJson(b)) || fail(leftReason());
}

bool WebrtcPeer::handleAnswer(const std::string& text) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()),
                                     guint(text.size()), sdp) != GST_SDP_OK ||
        gst_sdp_message_medias_len(sdp) != 1) {
        gst_sdp_message_free(sdp);
        return fail("bad signaling: an answer that is not SDP of one media");
    }
    // Takes the SDP.
    GstWebRTCSessionDescription* answer =
            gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(mWebrtc, "set-remote-description", answer, promise);
    bool ok = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
    const GstStructure* reply = ok ? gst_promise_get_reply(promise) : nullptr;
    if (reply != nullptr && gst_structure_has_field(reply, "error")) ok = false;
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(answer);
    if (!ok) return fail("bad signaling: an answer that webrtcbin does not take");
    mStage = Stage::kAnswered;
    return true;
}

bool WebrtcPeer::handleCandidate(const std::string& candidate, int mline) {
    // An empty candidate ends the page's gathering.
    if (candidate.empty()) return true;
    if (mline != 0 || candidate.size() > 1024 || candidate.compare(0, 10, "candidate:") != 0) {
        return fail("bad signaling: a candidate that is not one of this media");
    }
    g_signal_emit_by_name(mWebrtc, "add-ice-candidate", guint(mline), candidate.c_str());
    return true;
}

bool WebrtcPeer::drainEvents() {
    GstBus* bus = gst_element_get_bus(mPipeline);
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (m != nullptr) {
        GError* error = nullptr;
        gst_message_parse_error(m, &error, nullptr);
        const std::string text = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        gst_message_unref(m);
        return fail("its pipeline failed: " + text);
    }
    for (;;) {
        Event e;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mEvents.empty()) return true;
            e = std::move(mEvents.front());
            mEvents.pop_front();
        }
        switch (e.kind) {
            case Event::kCandidate:
                if (!mChannel->send(candidateMessage(e.text, e.mline))) {
                    return fail(leftReason());
                }
                break;
            case Event::kState:
                if (e.state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED) {
                    if (!mLost) mLostAt = Clock::now();
                    mLost = true;
                } else if (e.state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
                    mLost = false;
                }
                if (e.state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && !mConnected) {
                    mConnected = true;
                    {
                        std::lock_guard<std::mutex> guard(mLock);
                        mWantKey = true;
                    }
                    mMedia->requestKeyFrame();
                } else if (e.state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) {
                    return fail("its media connection failed");
                } else if (e.state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
                    return fail("its media connection closed");
                }
                break;
            case Event::kKeyFrame:
                mMedia->requestKeyFrame();
                break;
        }
    }
}

void WebrtcPeer::strangerNoMore() {
    if (!mStranger) return;
    mStranger = false;
    mContext.strangerLeft();
}

void WebrtcPeer::teardown() {
    if (mMedia != nullptr && mSink != 0) mMedia->removeSink(mSink);
    mMedia.reset();
    if (mPipeline != nullptr) {
        gst_element_set_state(mPipeline, GST_STATE_NULL);
        gst_object_unref(mPipeline);
        mPipeline = nullptr;
    }
    strangerNoMore();
    if (mJoined && mContext.gate.departed) mContext.gate.departed(mId);
    if (mJoined) mContext.gate.leave();
    mChannel->close();
}

void WebrtcPeer::onCandidate(GstElement*, guint mline, gchar* candidate, gpointer self) {
    Event e(Event::kCandidate);
    e.mline = int(mline);
    e.text = candidate;
    static_cast<WebrtcPeer*>(self)->post(std::move(e));
}

void WebrtcPeer::onConnectionState(GstElement* webrtc, GParamSpec*, gpointer self) {
    GstWebRTCPeerConnectionState state;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    Event e(Event::kState);
    e.state = int(state);
    static_cast<WebrtcPeer*>(self)->post(std::move(e));
}

GstPadProbeReturn WebrtcPeer::onUpstreamProbe(GstPad*, GstPadProbeInfo* info, gpointer self) {
    if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
        static_cast<WebrtcPeer*>(self)->post(Event(Event::kKeyFrame));
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace rds
