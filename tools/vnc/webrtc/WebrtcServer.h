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
// it is admitted as a viewer): each for at most kStrangerTime and kStrangerBytes, and until then
// it keeps its place in the bridge's Admission, as a VNC viewer at the password does; a session
// that a broker relays takes one there too, counted by its operator. An admitted peer counts as one
// of the bridge's viewers; it must connect its media within kConnectTime, get it back within
// kReconnectTime when it is lost, and answer the bridge's pings (a browser does, below its
// page's script); its messages are rate-limited. A peer that breaks a rule is
// ended alone, with one log line.
#pragma once

#include <android-base/unique_fd.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "front/Admission.h"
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
    // A stranger from address that came another way than the bridge's port (a broker's session)
    // takes its place: 0 when it is refused.
    std::function<Admission::Ticket(const std::string& address)> strangerArrived;
    // A stranger is one no longer (signed in, or gone): its place is given back.
    std::function<void(Admission::Ticket ticket)> strangerLeft;
};

class WebrtcServer {
  public:
    static constexpr const char* kPath = "/webrtc";

    WebrtcServer(const WebrtcOptions& options, std::vector<std::string> passwords, WebrtcGate gate);
    ~WebrtcServer();

    // Whether an upgrade request head asks for the signaling path (refused when WebRTC is off).
    bool wants(const std::string& head) const;
    // Takes the connection of such a request (its head still unread), from address, in every
    // case, with its place among the bridge's strangers, ticket (given back through the gate's
    // strangerLeft).
    void adopt(android::base::unique_fd fd, const std::string& head, const std::string& address,
               Admission::Ticket ticket);
    // A peer whose signaling comes another way (a broker's session topics), which takes its
    // place among the strangers through the gate; a channel turned away is closed.
    void adopt(std::unique_ptr<SignalingChannel> channel);
    // Ends the peer that holds the place ticket among the strangers, if one still does:
    // another stranger took its place.
    void endStranger(Admission::Ticket ticket);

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
        Admission::Ticket ticket = 0;  // its place while it is a stranger
        std::unique_ptr<WebrtcPeer> peer;
        std::thread thread;
    };
    void adopt(std::unique_ptr<SignalingChannel> channel, Admission::Ticket ticket);
    // A peer is a stranger no longer: no eviction may end it from now on.
    void strangerLeft(Admission::Ticket ticket);

    const WebrtcOptions mOptions;
    const std::vector<std::string> mPasswords;
    const WebrtcGate mGate;

    std::mutex mLock;
    std::shared_ptr<MediaPipeline> mMedia;
    std::list<Slot> mPeers;
    bool mStopping = false;
    int mNextId = 1;
    std::thread mWarmUp;
};

}  // namespace rds
