// One browser's WebRTC peer: its signaling channel, its sign-in, timers and budgets here, and its
// media (appsrc -> rtph264pay -> webrtcbin, with the ICE agent) in a process of its own
// (PeerProcess, PeerMedia), so that an abort inside libnice or webrtcbin ends this peer alone. A
// peer's life is on its own thread, from the channel's opening to its last log line; every way
// out goes through one teardown, which ends the media process and reaps it.
//
// The page's answer goes to the process as it came; its candidates after RemoteCandidates has
// dropped repeats. A peer forwards the shared encoder's access units from the first key frame
// on, and asks for another when its media connects and when the process says the browser lost
// something. The encoder's thread only queues a unit; this peer's thread writes the queue to the
// process's socket, and a queue beyond kMaxQueued (a process or a link that does not keep up)
// drops units until the next key frame, costing that peer its picture and no one else anything.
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
#include "vnc/webrtc/PeerProcess.h"
#include "vnc/webrtc/PeerWire.h"
#include "vnc/webrtc/RemoteCandidates.h"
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

    // Access units queued for the media process beyond this mean it does not keep up.
    static constexpr size_t kMaxQueued = 4 << 20;
    // What the media process may send in one message (an offer, a candidate).
    static constexpr size_t kMaxProcessMessage = 64 * 1024;

    WebrtcPeer(int id, std::unique_ptr<SignalingChannel> channel, const Context& context);
    ~WebrtcPeer();
    WebrtcPeer(const WebrtcPeer&) = delete;
    WebrtcPeer& operator=(const WebrtcPeer&) = delete;

    void run();
    // Asks the peer to end, from any thread.
    void end(const std::string& reason);
    bool done() const { return mDone.load(); }

  private:
    enum class Stage { kAuth, kOffering, kOffered, kAnswered };

    // Each returns false with mReason set when the peer must end.
    bool admit();
    bool handle(const std::string& message);
    bool handleAuth(const std::string& response);
    bool handleCandidate(const std::string& candidate, int mline);
    bool offer(const std::string& sdp);
    // The media process's messages, and writing what is queued for it.
    bool readProcess();
    bool handleProcess(peerwire::Type type, const std::string& payload);
    bool handleState(int state);
    bool writeProcess();
    bool processEnded();
    bool fail(const std::string& reason);
    std::string leftReason() const;
    void strangerNoMore();
    void teardown();

    // Queues message for the media process, from any thread.
    void queue(std::string message);
    void wake();
    // On the encoder's thread: queues the unit or drops it, never waits.
    void forward(GstBuffer* unit);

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
    std::unique_ptr<PeerProcess> mProcess;
    peerwire::Reader mFromProcess{kMaxProcessMessage};
    RemoteCandidates mCandidates;
    std::string mWriting;  // what is being written to the process
    size_t mWritten = 0;
    bool mDropping = false;  // since the queue was last full, for one log line an episode

    // Taken by the encoder's thread and this peer's, never around a call out.
    std::mutex mLock;                // guards what follows
    std::deque<std::string> mQueue;  // for the process, in order
    size_t mQueuedUnits = 0;         // bytes of access units in mQueue
    std::string mEndReason;
    bool mWantKey = true;      // forwarding waits for a key frame
    bool mKeyRequest = false;  // the encoder is to be asked for one, on this peer's thread
    bool mFull = false;        // mQueue passed kMaxQueued

    std::atomic<bool> mDone{false};
};

}  // namespace rds
