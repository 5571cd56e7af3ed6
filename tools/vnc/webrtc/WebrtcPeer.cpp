#include "vnc/webrtc/WebrtcPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#define GST_USE_UNSTABLE_API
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

// Consumes the caller's reference to the builder, so a builder passed here must not be used or
// released again. The text is copied into the string before GLib's own copy is freed.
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

// Builds a flat object whose values are all strings: message("hello", {{"auth", "none"}}) gives
// {"type":"hello","auth":"none"}. Values pass as C strings, so one with a NUL byte would be cut
// there; binary data such as the challenge is base64 first.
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

// Separate from message() because sdpMLineIndex has to be a JSON number, the same form handle()
// demands of the page's candidates.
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

// The address is read from mChannel, not from the moved-from parameter, which relies on mChannel
// being declared before mAddress. The context's options, passwords and gate are references and its
// stranger count a pointer, so their owner must outlive the peer.
WebrtcPeer::WebrtcPeer(int id, std::unique_ptr<SignalingChannel> channel, const Context& context)
    : mId(id), mChannel(std::move(channel)), mAddress(mChannel->address()), mContext(context) {
    // Without it both ends stay empty and run() ends the peer at once.
    android::base::Pipe(&mWake[0], &mWake[1], O_CLOEXEC | O_NONBLOCK);
    mWho = "WebRTC peer " + std::to_string(mId) + " from " + mAddress;
}

// Releases no GStreamer object itself: the pipeline and sink are given up by teardown() at the end
// of run(), so a started peer may be destroyed only after its thread has finished.
WebrtcPeer::~WebrtcPeer() = default;

void WebrtcPeer::end(const std::string& reason) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mEndReason.empty()) mEndReason = reason;
    }
    wake();
}

void WebrtcPeer::wake() {
    const char byte = 1;
    if (write(mWake[1], &byte, 1) < 0) {
        // A full pipe has woken the thread already.
    }
}

void WebrtcPeer::queue(std::string message) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mQueue.push_back(std::move(message));
    }
    wake();
}

std::string WebrtcPeer::leftReason() const {
    // A send fails the same way when the page has gone or stopped reading.
    return mConnected ? "the page left" : "the page left before its media connected";
}

// Returns false so that a caller can record the reason and give up in one statement. A later call
// overwrites an earlier reason, so a failure should be returned at once.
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
            bool pending = !mWriting.empty();
            {
                std::lock_guard<std::mutex> guard(mLock);
                pending = pending || !mQueue.empty();
            }
            const short process = POLLIN | (pending ? POLLOUT : 0);
            pollfd p[3] = {{mChannel->fd(), POLLIN, 0},
                           {mWake[0], POLLIN, 0},
                           {mProcess != nullptr ? mProcess->fd() : -1, process, 0}};
            poll(p, 3, 100);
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
                if (ok && mProcess != nullptr) ok = readProcess() && writeProcess();
                bool key = false;
                bool full = false;
                {
                    std::lock_guard<std::mutex> guard(mLock);
                    std::swap(key, mKeyRequest);
                    full = mFull;
                }
                if (ok && key) mMedia->requestKeyFrame();
                if (full && !mDropping) {
                    vncLog("%s: its media does not keep up; dropping units until a key frame",
                           mWho.c_str());
                }
                mDropping = full;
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
    std::string error;
    mProcess = PeerProcess::start(&error);
    if (mProcess == nullptr) return fail(error);
    const WebrtcOptions& o = mContext.options;
    const std::string stun = o.stunUrl.empty() ? "" : gstIceUrl(o.stunUrl, "", "");
    std::string turn;
    if (!o.turnUrl.empty()) {
        mTurn = sessionTurnCredential(o, g_get_real_time() / G_USEC_PER_SEC);
        turn = gstIceUrl(o.turnUrl, mTurn.user, mTurn.password);
    }
    queue(peerwire::frame(peerwire::Type::kIceServers, stun + '\0' + turn));
    mStage = Stage::kOffering;
    // The process's codec preferences let its offer go before the encoder's first unit.
    mSink = mMedia->addSink([this](GstBuffer* unit) { forward(unit); });
    return true;
}

void WebrtcPeer::forward(GstBuffer* unit) {
    const bool delta = GST_BUFFER_FLAG_IS_SET(unit, GST_BUFFER_FLAG_DELTA_UNIT);
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mWantKey && delta) return;
        if (mQueuedUnits > kMaxQueued) {
            mWantKey = true;
            mFull = true;
            mKeyRequest = true;
        } else {
            GstMapInfo map;
            if (!gst_buffer_map(unit, &map, GST_MAP_READ)) return;
            mQueue.push_back(peerwire::unitFrame(
                    delta, std::string_view(reinterpret_cast<const char*>(map.data), map.size)));
            gst_buffer_unmap(unit, &map);
            mQueuedUnits += mQueue.back().size();
            mWantKey = false;
            mFull = false;
        }
    }
    wake();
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
        // Its media process parses it, and ends the peer if it is no answer.
        queue(peerwire::frame(peerwire::Type::kAnswer, field("sdp")));
        mStage = Stage::kAnswered;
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

// One guess per connection: a wrong response ends the peer, and a right one leads through admit()
// to the offer, after which the stage no longer accepts auth.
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

bool WebrtcPeer::offer(const std::string& sdp) {
    const WebrtcOptions& o = mContext.options;
    JsonBuilder* b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "type");
    json_builder_add_string_value(b, "offer");
    json_builder_set_member_name(b, "sdp");
    json_builder_add_string_value(b, sdp.c_str());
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
    mStage = Stage::kOffered;
    return mChannel->send(toJson(b)) || fail(leftReason());
}

bool WebrtcPeer::handleCandidate(const std::string& candidate, int mline) {
    // An empty candidate ends the page's gathering.
    if (candidate.empty()) return true;
    if (mline != 0 || candidate.size() > 1024 || candidate.compare(0, 10, "candidate:") != 0) {
        return fail("bad signaling: a candidate that is not one of this media");
    }
    // A repeat would abort the ICE agent; one past the bound is of no use to it.
    if (mCandidates.take(candidate) != RemoteCandidates::Take::kNew) return true;
    queue(peerwire::frame(peerwire::Type::kCandidate, uint32_t(mline), candidate));
    return true;
}

bool WebrtcPeer::readProcess() {
    char chunk[16 * 1024];
    std::string payload;
    // Bounded, so that the page's signaling is looked at between.
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = recv(mProcess->fd(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return processEnded();
        mFromProcess.append(chunk, size_t(n));
        peerwire::Type type;
        peerwire::Reader::Next next;
        while ((next = mFromProcess.next(&type, &payload)) == peerwire::Reader::Next::kMessage) {
            if (!handleProcess(type, payload)) return false;
        }
        if (next == peerwire::Reader::Next::kTooLong) {
            return fail("its media process sent a message over " +
                        std::to_string(kMaxProcessMessage) + " bytes");
        }
    }
    return true;
}

bool WebrtcPeer::handleProcess(peerwire::Type type, const std::string& payload) {
    uint32_t number = 0;
    std::string_view rest;
    switch (type) {
        case peerwire::Type::kOffer:
            if (mStage != Stage::kOffering) return fail("its media process offered twice");
            return offer(payload);
        case peerwire::Type::kCandidate:
            if (!peerwire::splitNumber(payload, &number, &rest)) break;
            return mChannel->send(candidateMessage(std::string(rest), int(number))) ||
                   fail(leftReason());
        case peerwire::Type::kState:
            if (!peerwire::splitNumber(payload, &number, &rest)) break;
            return handleState(int(number));
        case peerwire::Type::kKeyFrame:
            mMedia->requestKeyFrame();
            return true;
        case peerwire::Type::kFailed:
            return fail(payload.empty() ? "its media process failed" : payload);
        default:
            break;
    }
    return fail("its media process sent a bad message of type " + std::to_string(int(type)));
}

bool WebrtcPeer::handleState(int state) {
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED) {
        if (!mLost) mLostAt = Clock::now();
        mLost = true;
    } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
        mLost = false;
    }
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && !mConnected) {
        mConnected = true;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mWantKey = true;
        }
        mMedia->requestKeyFrame();
    } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) {
        return fail("its media connection failed");
    } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
        return fail("its media connection closed");
    }
    return true;
}

bool WebrtcPeer::writeProcess() {
    for (;;) {
        if (mWritten == mWriting.size()) {
            mWriting.clear();
            mWritten = 0;
            std::lock_guard<std::mutex> guard(mLock);
            if (mQueue.empty()) return true;
            mWriting = std::move(mQueue.front());
            mQueue.pop_front();
            if (mWriting.size() > 4 && peerwire::Type(mWriting[4]) == peerwire::Type::kUnit) {
                mQueuedUnits -= mWriting.size();
            }
        }
        const ssize_t n = send(mProcess->fd(), mWriting.data() + mWritten,
                               mWriting.size() - mWritten, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return processEnded();
        mWritten += size_t(n);
    }
}

bool WebrtcPeer::processEnded() {
    // What it said before it went, if anything, is the better reason.
    std::string payload;
    peerwire::Type type;
    while (mFromProcess.next(&type, &payload) == peerwire::Reader::Next::kMessage) {
        if (type == peerwire::Type::kFailed) return fail(payload);
    }
    return fail("its media process " + mProcess->stop());
}

void WebrtcPeer::strangerNoMore() {
    if (!mStranger) return;
    mStranger = false;
    mContext.strangerLeft();
}

void WebrtcPeer::teardown() {
    if (mMedia != nullptr && mSink != 0) mMedia->removeSink(mSink);
    mMedia.reset();
    // Its socket's end ends it; waited for here, on this peer's thread.
    if (mProcess != nullptr) mProcess->stop();
    strangerNoMore();
    if (mJoined && mContext.gate.departed) mContext.gate.departed(mId);
    if (mJoined) mContext.gate.leave();
    mChannel->close();
}

}  // namespace rds
