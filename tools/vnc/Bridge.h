// rdsvnc's bridge: viewers on one TCP port, the remote-desktop session behind them.
//
// Lifecycle. The first viewer starts a continuous session; the frame geometry and format that
// the service hands back become the RFB server's, and the viewer is let in once the first frame
// is there (a viewer never sees the empty frame). Each updated region is copied into the RFB
// frame, and only its rows that changed are marked, so that a still screen costs the viewers
// nothing. When the last viewer has left, the session stops after a grace period (a viewer
// that reconnects at once finds it running). A viewer whose start the service refuses is told
// why: an RFB viewer in the handshake's failure message, a browser through /status. When the
// daemon goes away the viewers are let go and the bridge connects again once it is back.
//
// Strangers. A connection is a viewer only once it has authenticated; until then it holds a
// place in the Admission, apart from the viewers', from which a crowd may evict it when it
// makes no progress (each step it completes counts as progress), and each of its steps has a
// time limit: being
// looked at (kRequestTime), the VNC handshake's machine steps (kMachineTime each), a password
// typed by a human (kHumanTime), and the first update once handed to the RFB server. A VNC
// viewer's handshake is the bridge's own (RfbHandshake), so that the session starts and the
// viewer counts only once it has authenticated; a browser's noVNC is one too, its WebSocket the
// bridge's own. At most maxViewers viewers. Every WebSocket request's Origin is
// checked once, before noVNC's and WebRTC's paths part (front/Origin.h).
//
// Recordings. With a recordings folder, each viewer's stay from its authentication to its
// departure is recorded (ViewerRecordings), from the WebRTC path's stream when it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <android/log.h>

#include "common/StopSignals.h"
#include "front/Admission.h"
#include "front/Sniffer.h"
#include "front/TcpListener.h"
#include "front/TlsFront.h"
#include "vnc/DeviceSession.h"
#include "vnc/ReverseConnector.h"
#include "vnc/RfbServer.h"
#include "vnc/WebFiles.h"
#include "vnc/broker/BrokerLink.h"
#include "vnc/record/RecordOptions.h"
#include "vnc/record/StayHistory.h"
#include "vnc/record/ViewerRecordings.h"
#include "vnc/webrtc/WebrtcServer.h"

namespace rds {

struct BridgeOptions {
    std::string socketPath;
    std::string listenAddress = "127.0.0.1";
    int port = 5900;
    std::string passwordFile;
    std::string pageDir;
    std::string noVncDir;
    std::chrono::milliseconds grace{3000};
    int maxViewers = 16;
    PeerLimitSettings peers;
    bool preferFb0 = false;  // ask for the framebuffer device before shared memory
    bool verbose = false;
    // The platform's progress lines are for the daemon's log: the bridge shows warnings and
    // errors unless asked for more.
    int logPriority = ANDROID_LOG_WARN;
    WebrtcOptions webrtc;
    RecordOptions record;
    BrokerOptions broker;   // the dial-out path, when broker.url is set
    ReverseTarget reverse;  // a listening viewer to dial; none when its host is empty
    std::string tlsCert;    // with tlsKey: browsers over HTTPS and WSS
    std::string tlsKey;
    // Pages beside the bridge's own that may open its WebSockets (front/Origin.h).
    std::vector<std::string> allowedOrigins;
};

class Bridge {
  public:
    Bridge(const BridgeOptions& options, std::vector<std::string> passwords);
    ~Bridge();

    // Listens; false with *error. Then run() serves until signals brings SIGINT or SIGTERM, and
    // stops cleanly.
    bool open(std::string* error);
    // Browsers then speak HTTPS and WSS only, VNC viewers RFB as before. Before open.
    void useTls(std::unique_ptr<TlsFront> tls) { mTls = std::move(tls); }
    int port() const { return mListener.port(); }
    void run(StopSignals& signals);

  private:
    enum class State { kIdle, kRunning, kRefused, kUnreachable };

    void greet(android::base::unique_fd fd, const std::string& address, Admission::Ticket ticket);
    // Classifies a new connection, through TLS when it starts it; *fd is then the plain side.
    Greeting look(android::base::unique_fd* fd);
    // The VNC handshake up to the security result, then the hand-over. Each returns the
    // descriptor when it is still the caller's to close, else -1; left as for
    // RfbServer::adoptAuthenticated.
    // ticket is the stranger's place, when it holds one; browser: the socket is noVNC's
    // WebSocket's plain side.
    android::base::unique_fd greetRfb(android::base::unique_fd fd, const std::string& address,
                                      Admission::Ticket ticket, bool browser,
                                      std::function<void()> left = {});
    // A listening viewer that the bridge dialled: whether it was handed over.
    bool serveReverse(android::base::unique_fd fd, const std::string& address);
    // A browser's noVNC: the bridge answers its WebSocket request (head, unread in fd), relays
    // its frames as plain RFB (front/WebSocketRelay) and greets it as it does a VNC viewer.
    android::base::unique_fd handOverBrowser(android::base::unique_fd fd, const std::string& head,
                                             const std::string& address, Admission::Ticket ticket);
    // Ends the stranger whose place another took, wherever it is: being greeted, or signing in
    // to the WebRTC path. One that has just authenticated or gone is found nowhere.
    void evictStranger(Admission::Ticket ticket);
    // A password from address counted against its ban, a wrong one answered late: whether it
    // lets the peer in.
    bool passwordAccepted(const std::string& address, bool right);
    // Whether a viewer may come in: the session runs and there is room. *reason says why not.
    // When it may, it counts as pending until unpend.
    bool admit(std::string* reason);
    void unpend();
    // Starts the session unless it runs; *reason says why not. Under mSessionLock.
    bool ensureSession(std::string* reason);
    void onFrame(const SessionFrame& frame, const android::Region& region);
    void onViewers(int count);
    // The WebRTC path's gate: a peer counts as a viewer.
    bool joinPeer(std::string* reason);
    void leavePeer();
    // A place among the viewers in a running session, counted in *count (mPending or
    // mWebrtcPeers); *reason says why not.
    bool takePlace(int* count, std::string* reason);
    void onDaemonGone();
    // The recordings of a VNC or noVNC viewer's stay and a WebRTC peer's.
    void viewerArrived(int id, const std::string& host, bool browser);
    void viewerLeft(int id);
    void peerArrived(int peer, const std::string& address);
    void peerDeparted(int peer);
    // Asks the service for its panel, for the presence, once it is connected again.
    void learnScreen();
    // The presence that the broker retains, from the bridge's state now.
    std::string presence();
    // The control thread's periodic work.
    void tick();
    void shutdownAll();
    std::string statusJson();
    void setState(State state, const std::string& message);

    const BridgeOptions mOptions;
    const std::vector<std::string> mPasswords;
    // Before everything whose threads give strangers' places back.
    Admission mAdmission;
    // Before the RFB server, whose viewers' threads tell it when its viewer has left.
    std::unique_ptr<ReverseConnector> mReverse;
    std::unique_ptr<TlsFront> mTls;
    DeviceSession mSession;
    RfbServer mRfb;
    WebFiles mWeb;
    TcpListener mListener;
    // Before mWebrtc, whose peers' channels publish through it: it goes after them.
    std::unique_ptr<BrokerLink> mBroker;
    WebrtcServer mWebrtc;
    ViewerRecordings mRecordings;
    StayHistory mStays;
    std::vector<uint8_t> mScratch;  // frame rows read from a framebuffer device
    // Lock order: mSessionLock, then mLock, then the Admission's lock, then the log's. An
    // eviction runs outside the Admission's lock, on the newcomer's thread: it takes mLock to
    // find a connection being greeted, and, once that is let go, the WebRTC server's lock to
    // find a peer signing in. The WebRTC server never calls the gate under its own lock.
    // Held across calls to the service: one start or stop at a time.
    std::mutex mSessionLock;

    std::mutex mLock;
    std::condition_variable mGreetersDone;
    std::condition_variable mFrameArrived;
    bool mHaveFrame = false;  // the running session's first frame is in the RFB frame
    State mState = State::kIdle;
    std::string mMessage;
    int mWidth = 0;  // of the last session
    int mHeight = 0;
    int mFormat = 0;
    ScreenInfo mScreen;  // the panel, as the service last reported it
    int mViewers = 0;
    int mPending = 0;      // admitted viewers not yet handed to the RFB server
    int mWebrtcPeers = 0;  // browsers watching over WebRTC
    std::chrono::steady_clock::time_point mLastLeft;
    bool mDaemonGone = false;
    bool mStopping = false;
    // Connections that the bridge itself speaks to, with their places (0 for none).
    std::map<int, Admission::Ticket> mGreeting;
    int mGreeters = 0;  // threads that greet or hand over a new connection
};

}  // namespace rds
