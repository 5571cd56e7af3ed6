#include "vnc/Bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/JsonString.h"
#include "common/OptionParser.h"
#include "common/ToolSupport.h"
#include "front/HttpHead.h"
#include "front/Log.h"
#include "front/Origin.h"
#include "front/SocketIo.h"
#include "front/WebSocket.h"
#include "front/WebSocketRelay.h"
#include "vnc/RfbHandshake.h"
#include "vnc/broker/DevicePresence.h"

namespace rds {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A plain VNC viewer waits this long for the bridge to see that it says nothing first.
constexpr auto kSilence = 150ms;
constexpr auto kRequestTime = 3s;
// A viewer program answers each step of the handshake at once; a person types a password.
constexpr auto kMachineTime = 5s;
constexpr auto kHumanTime = 60s;
// From the hand-over to the RFB server until the viewer has had its first update.
constexpr auto kFirstUpdateTime = 10s;
constexpr auto kTick = 200ms;
constexpr auto kFirstFrameWait = 3s;
// How much of the frame is compared and marked as one piece.
constexpr int kBandRows = 16;

// Waits before a wrong password is answered; ends early only when the bridge shuts the
// connection down.
void pause(int fd, std::chrono::milliseconds delay) {
    pollfd p{fd, 0, 0};
    poll(&p, 1, int(delay.count()));
}

const char* stateName(int state) {
    static const char* const kNames[] = {"idle", "running", "refused", "unreachable"};
    return kNames[state];
}

}  // namespace

Bridge::Bridge(const BridgeOptions& options, std::vector<std::string> passwords)
    : mOptions(options),
      mPasswords(passwords),
      mAdmission(options.peers, [this](Admission::Ticket ticket) { evictStranger(ticket); }),
      mSession(
              options.socketPath, options.preferFb0,
              [this](const SessionFrame& frame, const android::Region& region) {
                  onFrame(frame, region);
              },
              [this] { onDaemonGone(); }),
      mRfb(RfbServer::Hooks{[this](int count) { onViewers(count); },
                            [this](int id, const std::string& host, bool browser) {
                                viewerArrived(id, host, browser);
                            },
                            [this](int id) { viewerLeft(id); }}),
      mWeb(options.pageDir, options.noVncDir),
      mWebrtc(options.webrtc, std::move(passwords),
              {[this](std::string* reason) { return joinPeer(reason); }, [this] { leavePeer(); },
               [this](const std::string& address, bool right) {
                   return passwordAccepted(address, right);
               },
               [this](int peer, const std::string& address) { peerArrived(peer, address); },
               [this](int peer) { peerDeparted(peer); },
               [this](const std::string& address) { return mAdmission.enter(address); },
               [this](Admission::Ticket ticket) { mAdmission.leave(ticket); }}),
      mRecordings(options.record, options.webrtc),
      mStays(options.record.dir.empty() ? "" : options.record.dir + "/" + RecordingFolder::kIndex) {
}

Bridge::~Bridge() = default;

bool Bridge::open(std::string* error) {
    if (!mRecordings.open(error)) return false;
    if (!mListener.open(mOptions.listenAddress, mOptions.port, error)) return false;
    std::string missing;
    if (!mWeb.complete(&missing)) {
        vncLog("the page is not complete (%s is missing): browsers get no viewer until "
               "scripts/deps.sh has installed it",
               missing.c_str());
    }
    std::string reason;
    if (!mSession.connect(&reason)) {
        setState(State::kUnreachable, reason);
        vncLog("%s; waiting for the daemon", reason.c_str());
    } else {
        learnScreen();
    }
    if (!mOptions.broker.url.empty()) {
        mBroker = std::make_unique<BrokerLink>(
                mOptions.broker,
                [this](std::unique_ptr<SignalingChannel> channel) {
                    mWebrtc.adopt(std::move(channel));
                },
                [this](size_t maxBytes) { return mStays.answer(maxBytes); });
        mBroker->setPresence(presence());
        if (!mBroker->start(error)) return false;
    }
    if (!mOptions.reverse.host.empty()) {
        mReverse = std::make_unique<ReverseConnector>(
                mOptions.reverse,
                [this] {
                    std::lock_guard<std::mutex> guard(mLock);
                    return mState != State::kUnreachable;
                },
                [this](android::base::unique_fd fd, const std::string& address) {
                    return serveReverse(std::move(fd), address);
                });
    }
    return true;
}

void Bridge::run(StopSignals& signals) {
    mListener.start([this](android::base::unique_fd fd) {
        const std::string address = peerAddress(fd);
        const Admission::Ticket ticket = mAdmission.enter(address);
        if (ticket == 0) return;
        bool stopping;
        {
            std::lock_guard<std::mutex> guard(mLock);
            stopping = mStopping;
            if (!stopping) {
                ++mGreeters;
                mGreeting.emplace(fd, ticket);
            }
        }
        if (stopping) {
            mAdmission.leave(ticket);
            return;
        }
        std::thread([this, fd = std::move(fd), address, ticket]() mutable {
            greet(std::move(fd), address, ticket);
        }).detach();
    });
    if (mReverse != nullptr) mReverse->start();

    // Waits for the periodic work, or sooner for the log's held-back lines, which are told
    // when their window ends.
    Clock::time_point periodic = Clock::now();
    Clock::time_point due = periodic;
    for (;;) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        if (signals.wait(std::max(wait, std::chrono::milliseconds::zero())) != 0) break;
        const Clock::time_point now = Clock::now();
        if (now >= periodic) {
            tick();
            periodic = now + kTick;
        }
        due = std::min(periodic, flushStrangerLog());
    }
    vncLog("stopping");
    shutdownAll();
}

Greeting Bridge::look(android::base::unique_fd* fd) {
    Greeting g = sniff(*fd, kSilence, kRequestTime);
    if (mTls == nullptr) {
        if (g.kind == Greeting::kTls) g.kind = Greeting::kRejected;
        return g;
    }
    if (g.kind == Greeting::kHttp || g.kind == Greeting::kWebSocket) {
        // Nothing of the page's goes out in the clear.
        mWeb.sendToHttps(*fd, g.head, g.kind == Greeting::kWebSocket);
        g.kind = Greeting::kRejected;
    }
    if (g.kind != Greeting::kTls) return g;
    // The handshake is a machine's step, taken while the connection holds its stranger's place.
    android::base::unique_fd plain =
            mTls->accept(fd, kMachineTime, kRequestTime, [this](int outer, int plain) {
                // Before the TLS side owns the peer's socket, whose number a stop must no longer
                // use.
                std::lock_guard<std::mutex> guard(mLock);
                const Admission::Ticket ticket = mGreeting[outer];
                mGreeting.erase(outer);
                mGreeting.emplace(plain, ticket);
            });
    if (!plain.ok()) {
        g.kind = Greeting::kRejected;
        return g;
    }
    *fd = std::move(plain);
    g = sniff(*fd, kRequestTime, kRequestTime);
    // Over TLS only a browser's request: neither silence nor TLS within TLS.
    if (g.kind == Greeting::kRfb || g.kind == Greeting::kTls) g.kind = Greeting::kRejected;
    return g;
}

void Bridge::greet(android::base::unique_fd fd, const std::string& address,
                   Admission::Ticket ticket) {
    const Greeting g = look(&fd);
    // Its request read, or the silence of a VNC viewer seen.
    if (g.kind != Greeting::kRejected) mAdmission.progressed(ticket);
    // Went, a stranger still, to the WebRTC path, which gives its place back.
    bool placeGone = false;
    switch (g.kind) {
        case Greeting::kHttp:
            mWeb.answer(fd, g.head, statusJson());
            break;
        case Greeting::kRfb:
            fd = greetRfb(std::move(fd), address, ticket, false);
            break;
        case Greeting::kWebSocket:
            if (!originAllowed(g.head, mOptions.allowedOrigins)) {
                // The one check for every WebSocket, noVNC's and WebRTC's.
                vncLog("a WebSocket from %s turned away: a page of another origin (%.100s) asked",
                       address.c_str(), headerValue(g.head, "Origin").c_str());
                WebSocket::refuse(fd, g.head, "403 Forbidden");
            } else if (mWebrtc.wants(g.head)) {
                {
                    std::lock_guard<std::mutex> guard(mLock);
                    mGreeting.erase(fd);
                }
                // Its signaling is the WebRTC server's from here, under that server's budgets,
                // and it keeps its place among the strangers until it signs in.
                mWebrtc.adopt(std::move(fd), g.head, address, ticket);
                placeGone = true;
            } else {
                fd = handOverBrowser(std::move(fd), g.head, address, ticket);
            }
            break;
        case Greeting::kTls:
        case Greeting::kRejected:
            break;
    }
    std::lock_guard<std::mutex> guard(mLock);
    // Closed under the lock, so that a stop never shuts down a number that was reused.
    if (fd.ok()) {
        mGreeting.erase(fd);
        fd.reset();
    }
    if (!placeGone) mAdmission.leave(ticket);
    // The last one wakes a stop that waits for them.
    if (--mGreeters == 0) mGreetersDone.notify_all();
}

bool Bridge::serveReverse(android::base::unique_fd fd, const std::string& address) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopping) return false;
        ++mGreeters;
        mGreeting.emplace(fd, 0);
    }
    // The listening viewer is no stranger (the bridge chose it), so it takes no place among
    // them; its password is checked and counted against its address as anyone's.
    fd = greetRfb(std::move(fd), address, 0, false, [this] { mReverse->gone(); });
    std::lock_guard<std::mutex> guard(mLock);
    const bool handedOver = !fd.ok();
    // Closed under the lock, so that a stop never shuts down a number that was reused.
    if (fd.ok()) {
        mGreeting.erase(fd);
        fd.reset();
    }
    if (--mGreeters == 0) mGreetersDone.notify_all();
    return handedOver;
}

android::base::unique_fd Bridge::greetRfb(android::base::unique_fd fd, const std::string& address,
                                          Admission::Ticket ticket, bool browser,
                                          std::function<void()> left) {
    RfbHandshake handshake(fd);
    if (!handshake.exchangeVersions(kMachineTime)) return fd;
    mAdmission.progressed(ticket);
    // Told early, before a password is asked for; a guess that comes later is checked again.
    if (mAdmission.banned(address)) {
        handshake.refuse("too many wrong passwords from " + address + "; try again later");
        return fd;
    }
    std::string reason;
    if (mPasswords.empty()) {
        // Admitted before the security types go out, the only time that 3.3 and 3.7 viewers
        // can be told why not.
        if (!admit(&reason)) {
            strangerLog("turned a VNC viewer away: %s", reason.c_str());
            handshake.refuse(reason);
            return fd;
        }
        if (!handshake.offerNone(kMachineTime) || !handshake.accept()) {
            unpend();
            return fd;
        }
    } else {
        bool right = false;
        if (!handshake.challenge(mPasswords, kMachineTime, kHumanTime, &right)) return fd;
        std::chrono::milliseconds delay;
        switch (mAdmission.guess(address, right, &delay)) {
            case Admission::Verdict::kAccepted:
                break;
            case Admission::Verdict::kWrong:
                pause(fd, delay);
                handshake.refuse("wrong password");
                return fd;
            case Admission::Verdict::kBanned:
                handshake.refuse("too many wrong passwords from " + address + "; try again later");
                return fd;
        }
        if (!admit(&reason)) {
            strangerLog("turned a VNC viewer away: %s", reason.c_str());
            handshake.refuse(reason);
            return fd;
        }
        if (!handshake.accept()) {
            unpend();
            return fd;
        }
    }
    {
        std::lock_guard<std::mutex> guard(mLock);
        mGreeting.erase(fd);
    }
    mRfb.adoptAuthenticated(std::move(fd), handshake.minorVersion(), address, browser,
                            std::move(left));
    unpend();
    return {};
}

android::base::unique_fd Bridge::handOverBrowser(android::base::unique_fd fd,
                                                 const std::string& head,
                                                 const std::string& address,
                                                 Admission::Ticket ticket) {
    // A banned address is not even answered, as before a VNC viewer's version.
    if (mAdmission.banned(address)) return fd;
    std::string error;
    android::base::unique_fd plain, relayed;
    if (!WebSocket::accept(fd, head, &error) ||
        !android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &plain, &relayed) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
        fcntl(relayed, F_SETFL, fcntl(relayed, F_GETFL) | O_NONBLOCK) != 0) {
        return fd;
    }
    keepAboveSelect(&plain);
    keepAboveSelect(&relayed);
    {
        // A stop shuts the plain side down, which ends the relay and the browser's socket.
        std::lock_guard<std::mutex> guard(mLock);
        mGreeting.erase(fd);
        mGreeting.emplace(plain, ticket);
    }
    std::thread([browser = std::move(fd), relayed = std::move(relayed)]() mutable {
        WebSocketRelay(std::move(browser), std::move(relayed)).run();
    }).detach();
    // noVNC speaks RFB inside: the browser is a VNC viewer from here, a stranger until it has
    // authenticated.
    return greetRfb(std::move(plain), address, ticket, true);
}

void Bridge::evictStranger(Admission::Ticket ticket) {
    {
        // A connection that the bridge speaks to is closed under mLock, and leaves mGreeting
        // then: its number is the stranger's as long as it is there.
        std::lock_guard<std::mutex> guard(mLock);
        for (const auto& [fd, t] : mGreeting) {
            if (t == ticket) {
                shutdown(fd, SHUT_RDWR);
                return;
            }
        }
    }
    mWebrtc.endStranger(ticket);
}

bool Bridge::passwordAccepted(const std::string& address, bool right) {
    std::chrono::milliseconds delay;
    switch (mAdmission.guess(address, right, &delay)) {
        case Admission::Verdict::kAccepted:
            return true;
        case Admission::Verdict::kWrong:
            std::this_thread::sleep_for(delay);
            return false;
        case Admission::Verdict::kBanned:
            return false;
    }
    return false;
}

bool Bridge::admit(std::string* reason) {
    return takePlace(&mPending, reason);
}

bool Bridge::joinPeer(std::string* reason) {
    return takePlace(&mWebrtcPeers, reason);
}

bool Bridge::takePlace(int* count, std::string* reason) {
    std::lock_guard<std::mutex> session(mSessionLock);
    if (!ensureSession(reason)) return false;
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping) {
        *reason = "the bridge is stopping";
        return false;
    }
    if (mViewers + mPending + mWebrtcPeers >= mOptions.maxViewers) {
        *reason = "the bridge already serves " + std::to_string(mOptions.maxViewers) + " viewers";
        return false;
    }
    ++*count;
    return true;
}

void Bridge::leavePeer() {
    std::lock_guard<std::mutex> guard(mLock);
    --mWebrtcPeers;
    mLastLeft = Clock::now();
}

void Bridge::unpend() {
    std::lock_guard<std::mutex> guard(mLock);
    --mPending;
    // A viewer that the library refused counts as one that left.
    mLastLeft = Clock::now();
}

bool Bridge::ensureSession(std::string* reason) {
    if (mSession.running()) return true;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mViewers > 0) {
            // The viewers of a session that ended are still leaving; they read its frame.
            *reason = "the previous session's viewers are still leaving; try again";
            return false;
        }
    }
    const DeviceSession::StartResult result = mSession.start(reason);
    if (result != DeviceSession::StartResult::kStarted) {
        if (result == DeviceSession::StartResult::kUnreachable) mSession.drop();
        setState(result == DeviceSession::StartResult::kUnreachable ? State::kUnreachable
                                                                    : State::kRefused,
                 *reason);
        return false;
    }
    const SessionInfo& info = mSession.frame()->info();
    RfbServer::Geometry geometry;
    geometry.width = info.width;
    geometry.height = info.height;
    geometry.layout = mSession.frame()->viewerLayout();
    const std::string name = "remote desktop " + std::to_string(info.width) + "x" +
                             std::to_string(info.height) + " " + formatCodeName(info.format);
    mRfb.setGeometry(geometry, name);
    const FrameShape shape{mRfb.row(0),
                           info.width,
                           info.height,
                           geometry.layout.bpp,
                           geometry.layout.redOffset,
                           geometry.layout.greenOffset,
                           geometry.layout.blueOffset};
    std::string webrtcError;
    if (!mWebrtc.sessionStarted(shape, &webrtcError)) {
        vncLog("browsers get no WebRTC for this session: %s", webrtcError.c_str());
    }
    mRecordings.sessionStarted(shape, mWebrtc.media());
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHaveFrame = false;
    }
    if (!mSession.listen(reason)) {
        mRecordings.sessionEnded();
        mWebrtc.sessionEnded();
        mSession.stop();
        setState(State::kRefused, *reason);
        return false;
    }
    vncLog("started a %dx%d %s session from %s", info.width, info.height,
           formatCodeName(info.format),
           info.fdType == android::FD_TYPE_FB0 ? "the framebuffer device" : "shared memory");
    setState(State::kRunning, "");
    std::unique_lock<std::mutex> lock(mLock);
    // A composer that is slow to draw only delays the first viewer; it is let in anyway.
    mFrameArrived.wait_for(lock, kFirstFrameWait, [this] { return mHaveFrame; });
    mWidth = info.width;
    mHeight = info.height;
    mFormat = info.format;
    return true;
}

void Bridge::onFrame(const SessionFrame& frame, const android::Region& region) {
    const SessionInfo& info = frame.info();
    const int bpp = frame.viewerLayout().bpp;
    int changedTop = info.height, changedBottom = 0;
    for (const android::Rect& r : region) {
        const int left = std::max(0, r.left);
        const int right = std::min(info.width, r.right);
        const int top = std::max(0, r.top);
        const int bottom = std::min(info.height, r.bottom);
        if (left >= right) continue;
        const size_t offset = size_t(left) * size_t(bpp);
        const size_t bytes = size_t(right - left) * size_t(bpp);
        for (int band = top; band < bottom; band += kBandRows) {
            const int bandEnd = std::min(bottom, band + kBandRows);
            bool changed = false;
            for (int y = band; y < bandEnd; ++y) {
                const uint8_t* source = frame.row(y, &mScratch);
                if (source == nullptr) return;
                uint8_t* target = mRfb.row(y) + offset;
                if (std::memcmp(target, source + offset, bytes) != 0) {
                    std::memcpy(target, source + offset, bytes);
                    changed = true;
                }
            }
            if (changed) {
                mRfb.markModified(left, band, right, bandEnd);
                changedTop = std::min(changedTop, band);
                changedBottom = std::max(changedBottom, bandEnd);
            }
        }
    }
    if (changedTop < changedBottom) {
        mWebrtc.frameChanged(changedTop, changedBottom);
        mRecordings.frameChanged();
    }
    std::lock_guard<std::mutex> guard(mLock);
    if (!mHaveFrame) {
        mHaveFrame = true;
        mFrameArrived.notify_all();
    }
}

void Bridge::onViewers(int count) {
    std::lock_guard<std::mutex> guard(mLock);
    if (count < mViewers) mLastLeft = Clock::now();
    mViewers = count;
}

void Bridge::viewerArrived(int id, const std::string& host, bool browser) {
    const std::string key = "rfb:" + std::to_string(id);
    const ViewerStay stay{host, browser ? "novnc" : "vnc",
                          mPasswords.empty() ? "none" : "password"};
    mStays.arrived(key, stay);
    mRecordings.arrived(key, stay);
}

void Bridge::viewerLeft(int id) {
    const std::string key = "rfb:" + std::to_string(id);
    mStays.left(key);
    mRecordings.left(key);
}

void Bridge::peerArrived(int peer, const std::string& address) {
    const std::string key = "webrtc:" + std::to_string(peer);
    const ViewerStay stay{address, "webrtc", mPasswords.empty() ? "none" : "password"};
    mStays.arrived(key, stay);
    mRecordings.arrived(key, stay);
}

void Bridge::peerDeparted(int peer) {
    const std::string key = "webrtc:" + std::to_string(peer);
    mStays.left(key);
    mRecordings.left(key);
}

void Bridge::learnScreen() {
    ScreenInfo screen;
    if (!mSession.screen(&screen)) return;
    std::lock_guard<std::mutex> guard(mLock);
    mScreen = screen;
}

std::string Bridge::presence() {
    DevicePresence p;
    p.version = toolsVersion();
    // A broker session's peer is named after its operator (BrokerLink).
    const std::string fromOperator = "operator ";
    for (const ViewerStay& stay : mStays.watching()) {
        if (stay.address.compare(0, fromOperator.size(), fromOperator) == 0) {
            p.watchers.push_back({stay.address.substr(fromOperator.size()), "broker"});
        } else {
            p.watchers.push_back({stay.address, stay.path});
        }
    }
    std::lock_guard<std::mutex> guard(mLock);
    p.serviceReachable = mState != State::kUnreachable;
    p.width = mScreen.width;
    p.height = mScreen.height;
    p.format = formatCodeName(mScreen.format);
    p.frameWidth = mWidth;
    p.frameHeight = mHeight;
    return presenceJson(p);
}

void Bridge::onDaemonGone() {
    std::lock_guard<std::mutex> guard(mLock);
    mDaemonGone = true;
}

void Bridge::tick() {
    mRfb.dropStalled(kFirstUpdateTime);
    mWebrtc.reap();
    mRecordings.tick();
    if (mTls != nullptr) mTls->reap();
    if (mBroker != nullptr) mBroker->setPresence(presence());
    bool daemonGone, idle;
    {
        std::lock_guard<std::mutex> guard(mLock);
        daemonGone = mDaemonGone;
        mDaemonGone = false;
        idle = mViewers == 0 && mPending == 0 && mWebrtcPeers == 0 &&
               Clock::now() - mLastLeft >= mOptions.grace;
    }
    std::lock_guard<std::mutex> session(mSessionLock);
    if (daemonGone) {
        const bool hadSession = mSession.running();
        mRecordings.sessionEnded();
        mWebrtc.sessionEnded();
        mSession.drop();
        mRfb.disconnectAll();
        setState(State::kUnreachable, "the remote-desktop daemon went away");
        vncLog("the daemon went away%s; waiting for it to come back",
               hadSession ? " and took the session with it" : "");
        return;
    }
    if (!mSession.connected()) {
        std::string reason;
        if (mSession.connect(&reason)) {
            learnScreen();
            setState(State::kIdle, "");
            vncLog("the daemon is back");
        }
        return;
    }
    if (idle && mSession.running()) {
        {
            // A viewer admitted since the first look keeps the session.
            std::lock_guard<std::mutex> guard(mLock);
            if (mViewers > 0 || mPending > 0 || mWebrtcPeers > 0) return;
        }
        mRecordings.sessionEnded();
        mWebrtc.sessionEnded();
        mSession.stop();
        setState(State::kIdle, "");
        vncLog("the last viewer left; stopped the session");
    }
}

void Bridge::shutdownAll() {
    mListener.stop();
    {
        std::unique_lock<std::mutex> lock(mLock);
        mStopping = true;
        for (const auto& [fd, ticket] : mGreeting) shutdown(fd, SHUT_RDWR);
        mGreetersDone.wait_for(lock, 5s, [this] { return mGreeters == 0; });
    }
    if (mReverse != nullptr) mReverse->stop();
    mWebrtc.stopAll();
    if (mBroker != nullptr) mBroker->stop();
    mRfb.disconnectAll();
    const Clock::time_point deadline = Clock::now() + 5s;
    while (mRfb.clients() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (mTls != nullptr) mTls->stopAll();
    std::lock_guard<std::mutex> session(mSessionLock);
    mRecordings.sessionEnded();
    mWebrtc.sessionEnded();
    if (mSession.running()) {
        mSession.stop();
        vncLog("stopped the session");
    }
}

void Bridge::setState(State state, const std::string& message) {
    std::lock_guard<std::mutex> guard(mLock);
    mState = state;
    mMessage = message;
}

std::string Bridge::statusJson() {
    std::lock_guard<std::mutex> guard(mLock);
    return std::string("{\"state\":\"") + stateName(int(mState)) +
           "\",\"message\":" + jsonString(mMessage) + ",\"width\":" + std::to_string(mWidth) +
           ",\"height\":" + std::to_string(mHeight) + ",\"format\":\"" + formatCodeName(mFormat) +
           "\",\"viewers\":" + std::to_string(mViewers + mWebrtcPeers) +
           ",\"maxViewers\":" + std::to_string(mOptions.maxViewers) + "}\n";
}

}  // namespace rds
