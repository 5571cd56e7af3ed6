// The bridge's WebRTC path: browsers open a WebSocket on /webrtc of the bridge's one port for
// signaling, and get the session's H.264 stream over WebRTC, one peer connection each, all fed
// from one encoder (MediaPipeline) in the bridge. Each peer's media (webrtcbin and its ICE
// agent) runs in a process of its own that its peer starts and reaps (WebrtcPeer, PeerProcess):
// libnice aborts on what a page can send, and that must end one peer, not the bridge.
//
// Signaling, JSON text messages:
//   bridge -> page  {"type":"hello","auth":"none"|"vnc","challenge":BASE64}
//   page -> bridge  {"type":"auth","response":BASE64}       with auth "vnc" only, first
//   bridge -> page  {"type":"offer","sdp":SDP,"iceServers":[RTCIceServer...]}
//   page -> bridge  {"type":"answer","sdp":SDP}
//   both ways       {"type":"candidate","candidate":TEXT,"sdpMLineIndex":0}
//   bridge -> page  {"type":"error","message":TEXT}          then the WebSocket closes
//
// Authentication. With a password file the page proves it knows the password as an RFB viewer
// does: the bridge's 16-byte challenge, DES-encrypted with the password's first 8 characters
// (the page has noVNC's DES). One secret and one prompt for both paths, and neither the
// password nor a replayable token crosses the network.
//
// Limits. A connection is a stranger until it has authenticated (or, without a password, until
// it is admitted as a viewer): at most kMaxStrangers at once, each for at most kStrangerTime and
// kStrangerBytes, and until then it keeps its place in the bridge's budget for strangers (per
// address and in all), as a VNC viewer at the password does. An admitted peer counts as one of
// the bridge's viewers; it must connect its media within kConnectTime, get it back within
// kReconnectTime when it is lost, and answer the bridge's pings (a browser does, below its
// page's script); its messages are rate-limited. A peer that breaks a rule is
// ended alone, with one log line.
#pragma once

#include <android-base/unique_fd.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vnc/webrtc/MediaPipeline.h"
#include "vnc/webrtc/SignalingChannel.h"
#include "vnc/webrtc/WebrtcOptions.h"

namespace rds {

class WebrtcPeer;

// How a peer becomes one of the bridge's viewers and stops being one.
struct WebrtcGate {
    // Starts the session when it does not run and counts one viewer; false with *reason.
    std::function<bool(std::string* reason)> join;
    std::function<void()> leave;
    // A password given from address, right or not: false when it is not to be let in (a
    // wrong one, answered late; or a right one from an address banned for wrong ones).
    std::function<bool(const std::string& address, bool right)> passwordChecked;
    // A joined peer's stay (for the recordings), each when set: after join, before leave.
    std::function<void(int peer, const std::string& address)> arrived;
    std::function<void(int peer)> departed;
    // A connection from address is a stranger no longer (signed in, or gone): its place in the
    // bridge's budget for strangers, which it held from its accept, is given back.
    std::function<void(const std::string& address)> strangerLeft;
};

class WebrtcServer {
  public:
    static constexpr const char* kPath = "/webrtc";
    static constexpr int kMaxStrangers = 8;

    WebrtcServer(const WebrtcOptions& options, std::vector<std::string> passwords, WebrtcGate gate);
    ~WebrtcServer();

    // Whether an upgrade request head asks for the signaling path (refused when WebRTC is off).
    bool wants(const std::string& head) const;
    // Takes the connection of such a request (its head still unread), from address, in every
    // case, with its place among the bridge's strangers (given back through the gate's
    // strangerLeft).
    void adopt(android::base::unique_fd fd, const std::string& head, const std::string& address);
    // A peer whose signaling comes another way (a broker's session topics), under the same
    // budgets; a channel turned away is closed.
    void adopt(std::unique_ptr<SignalingChannel> channel);

    // The session's frame: the encoder starts, or says in *error why it cannot.
    bool sessionStarted(const FrameShape& shape, std::string* error);
    // Rows [top, bottom) of the session's frame changed.
    void frameChanged(int top, int bottom);
    // Ends every peer and stops the encoder; safe to repeat.
    void sessionEnded();
    // Joins the threads of peers that have ended.
    void reap();
    // Ends every peer and waits for them; later connections are refused.
    void stopAll();

    std::shared_ptr<MediaPipeline> media();

  private:
    struct Slot {
        std::unique_ptr<WebrtcPeer> peer;
        std::thread thread;
    };

    const WebrtcOptions mOptions;
    const std::vector<std::string> mPasswords;
    const WebrtcGate mGate;

    std::mutex mLock;
    std::shared_ptr<MediaPipeline> mMedia;
    std::list<Slot> mPeers;
    bool mStopping = false;
    int mNextId = 1;
    std::atomic<int> mStrangers{0};
    std::thread mWarmUp;
};

}  // namespace rds
