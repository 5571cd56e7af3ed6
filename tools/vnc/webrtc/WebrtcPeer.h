// One browser's WebRTC peer: its signaling channel and its own small pipeline, appsrc (the
// shared encoder's access units) -> rtph264pay -> webrtcbin. A peer's life is on its own thread,
// from the channel's opening to its last log line; every way out goes through one teardown.
//
// A peer forwards access units from the first key frame on, and asks for another when its
// media connects and when the browser reports a loss (a PLI reaches the payloader as a
// force-key-unit event). A peer whose queue backs up drops units until the next key frame.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <gst/gst.h>

#include "vnc/webrtc/MediaPipeline.h"
#include "vnc/webrtc/SignalingChannel.h"
#include "vnc/webrtc/TurnCredential.h"
#include "vnc/webrtc/WebrtcOptions.h"

namespace rds {

struct WebrtcGate;

class WebrtcPeer {
  public:
    struct Context {
        const WebrtcOptions& options;
        const std::vector<std::string>& passwords;
        const WebrtcGate& gate;
        std::function<std::shared_ptr<MediaPipeline>()> media;
        std::function<void()> strangerLeft;  // once, when this peer is a stranger no longer
    };

    static constexpr std::chrono::seconds kStrangerTime{10};
    static constexpr size_t kStrangerBytes = 16 * 1024;
    static constexpr std::chrono::seconds kConnectTime{30};
    // A media connection that ICE reports lost ("disconnected") must come back within this.
    static constexpr std::chrono::seconds kReconnectTime{10};
    // An admitted page is pinged this often, and ended when nothing (a pong, a message) has
    // come from it for kSilenceLimit: browsers answer pings below the page's script.
    static constexpr std::chrono::seconds kPingInterval{5};
    static constexpr std::chrono::seconds kSilenceLimit{15};
    // The page's messages: a burst of this many, then this many a second.
    static constexpr double kMessageBurst = 60;
    static constexpr double kMessagesPerSecond = 5;

    WebrtcPeer(int id, std::unique_ptr<SignalingChannel> channel, const Context& context);
    ~WebrtcPeer();
    WebrtcPeer(const WebrtcPeer&) = delete;
    WebrtcPeer& operator=(const WebrtcPeer&) = delete;

    // What the offer says of the stream, before any of it has been encoded: H.264 as the
    // payloader sends it, its profile and level left to the stream.
    static GstCaps* codecPreferences();

    void run();
    // Asks the peer to end, from any thread.
    void end(const std::string& reason);
    bool done() const { return mDone.load(); }

  private:
    enum class Stage { kAuth, kOffered, kAnswered };
    struct Event {
        enum Kind { kCandidate, kState, kKeyFrame };
        explicit Event(Kind k = kCandidate) : kind(k) {}
        Kind kind;
        int mline = 0;
        std::string text;
        int state = 0;
    };

    // Each returns false with mReason set when the peer must end.
    bool admit();
    bool buildPipeline();
    bool handle(const std::string& message);
    bool handleAuth(const std::string& response);
    bool handleAnswer(const std::string& sdp);
    bool handleCandidate(const std::string& candidate, int mline);
    bool offer();
    bool drainEvents();
    bool fail(const std::string& reason);
    std::string leftReason() const;
    void strangerNoMore();
    void teardown();

    void post(Event event);
    void forward(GstBuffer* unit);
    static void onCandidate(GstElement*, guint mline, gchar* candidate, gpointer self);
    static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer self);
    static GstPadProbeReturn onUpstreamProbe(GstPad*, GstPadProbeInfo* info, gpointer self);

    const int mId;
    const std::unique_ptr<SignalingChannel> mChannel;
    const std::string mAddress;  // the peer's, as the bridge's budgets and ban know it
    const Context mContext;
    std::string mWho;  // for log lines
    android::base::unique_fd mWake[2];

    Stage mStage = Stage::kAuth;
    std::string mChallenge;
    bool mStranger = true;
    bool mJoined = false;
    bool mConnected = false;
    bool mLost = false;  // since mLostAt
    std::chrono::steady_clock::time_point mLostAt;
    std::string mReason;
    double mTokens = kMessageBurst;
    std::chrono::steady_clock::time_point mLastRefill;
    std::chrono::steady_clock::time_point mDeadline;
    std::chrono::steady_clock::time_point mLastPing;
    TurnCredential mTurn;  // the relay's, for webrtcbin and the page alike

    std::shared_ptr<MediaPipeline> mMedia;
    int mSink = 0;
    GstElement* mPipeline = nullptr;
    GstElement* mSource = nullptr;
    GstElement* mWebrtc = nullptr;

    std::mutex mLock;  // guards what follows
    std::deque<Event> mEvents;
    std::string mEndReason;
    bool mWantKey = true;  // forwarding waits for a key frame

    std::atomic<bool> mDone{false};
};

}  // namespace rds
