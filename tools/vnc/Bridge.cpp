#include "vnc/Bridge.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/ToolSupport.h"
#include "vnc/Log.h"
#include "vnc/RfbRefusal.h"

namespace rds {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A plain VNC viewer waits this long for the bridge to see that it says nothing first.
constexpr auto kSilence = 150ms;
constexpr auto kRequestTime = 3s;
constexpr auto kHandshakeLimit = 60s;
constexpr auto kTick = 200ms;
constexpr auto kFirstFrameWait = 3s;
// How much of the frame is compared and marked as one piece.
constexpr int kBandRows = 16;

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* stateName(int state) {
    static const char* const kNames[] = {"idle", "running", "refused", "unreachable"};
    return kNames[state];
}

}  // namespace

Bridge::Bridge(const BridgeOptions& options, std::vector<std::string> passwords)
    : mOptions(options),
      mSession(
              options.socketPath, options.preferFb0,
              [this](const SessionFrame& frame, const android::Region& region) {
                  onFrame(frame, region);
              },
              [this] { onDaemonGone(); }),
      mRfb(passwords, [this](int count) { onViewers(count); }),
      mWeb(options.pageDir, options.noVncDir),
      mWebrtc(options.webrtc, std::move(passwords),
              {[this](std::string* reason) { return joinPeer(reason); }, [this] { leavePeer(); }}) {
}

Bridge::~Bridge() = default;

bool Bridge::open(std::string* error) {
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
    }
    return true;
}

void Bridge::run() {
    mListener.start([this](int fd) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStopping || mGreeters >= kMaxGreeters) {
                close(fd);
                return;
            }
            ++mGreeters;
            mSniffing.insert(fd);
        }
        std::thread([this, fd] { greet(fd); }).detach();
    });

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    const timespec wait{0, long(std::chrono::nanoseconds(kTick).count())};
    while (sigtimedwait(&set, nullptr, &wait) < 0) tick();
    vncLog("stopping");
    shutdownAll();
}

void Bridge::greet(int fd) {
    const Greeting g = sniff(fd, kSilence, kRequestTime);
    if (g.kind == Greeting::kHttp) mWeb.answer(fd, g.head, statusJson());
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSniffing.erase(fd);
    }
    if (g.kind == Greeting::kWebSocket && mWebrtc.wants(g.head)) {
        mWebrtc.adopt(fd, g.head);
    } else if (g.kind == Greeting::kRfb || g.kind == Greeting::kWebSocket) {
        admit(fd, g.kind);
    } else {
        close(fd);
    }
    std::lock_guard<std::mutex> guard(mLock);
    // The last one wakes a stop that waits for them.
    if (--mGreeters == 0) mGreetersDone.notify_all();
}

void Bridge::admit(int fd, Greeting::Kind kind) {
    std::string reason;
    bool admitted;
    {
        std::lock_guard<std::mutex> session(mSessionLock);
        admitted = ensureSession(&reason);
        if (admitted) {
            std::lock_guard<std::mutex> guard(mLock);
            if (mStopping) {
                admitted = false;
                reason = "the bridge is stopping";
            } else if (mViewers + mPending + mPeers >= mOptions.maxViewers) {
                admitted = false;
                reason = "the bridge already serves " + std::to_string(mOptions.maxViewers) +
                         " viewers";
            } else {
                ++mPending;
            }
        }
    }
    if (!admitted) {
        vncLog("turned a %s viewer away: %s", kind == Greeting::kRfb ? "VNC" : "browser",
               reason.c_str());
        // A browser's WebSocket has no room for a reason; the page reads it from /status.
        if (kind == Greeting::kRfb) refuseRfb(fd, reason);
        close(fd);
        return;
    }
    // The library answers the WebSocket request and takes the descriptor in every case.
    mRfb.adopt(fd);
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
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHaveFrame = false;
    }
    if (!mSession.listen(reason)) {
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
    bool anyChanged = false;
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
            if (changed) mRfb.markModified(left, band, right, bandEnd);
            anyChanged = anyChanged || changed;
        }
    }
    if (anyChanged) mWebrtc.frameChanged();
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

bool Bridge::joinPeer(std::string* reason) {
    std::lock_guard<std::mutex> session(mSessionLock);
    if (!ensureSession(reason)) return false;
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping) {
        *reason = "the bridge is stopping";
        return false;
    }
    if (mViewers + mPending + mPeers >= mOptions.maxViewers) {
        *reason = "the bridge already serves " + std::to_string(mOptions.maxViewers) + " viewers";
        return false;
    }
    ++mPeers;
    return true;
}

void Bridge::leavePeer() {
    std::lock_guard<std::mutex> guard(mLock);
    --mPeers;
    mLastLeft = Clock::now();
}

void Bridge::onDaemonGone() {
    std::lock_guard<std::mutex> guard(mLock);
    mDaemonGone = true;
}

void Bridge::tick() {
    mRfb.dropSlowHandshakes(kHandshakeLimit);
    mWebrtc.reap();
    bool daemonGone, idle;
    {
        std::lock_guard<std::mutex> guard(mLock);
        daemonGone = mDaemonGone;
        mDaemonGone = false;
        idle = mViewers == 0 && mPending == 0 && mPeers == 0 &&
               Clock::now() - mLastLeft >= mOptions.grace;
    }
    std::lock_guard<std::mutex> session(mSessionLock);
    if (daemonGone) {
        const bool hadSession = mSession.running();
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
            setState(State::kIdle, "");
            vncLog("the daemon is back");
        }
        return;
    }
    if (idle && mSession.running()) {
        {
            // A viewer admitted since the first look keeps the session.
            std::lock_guard<std::mutex> guard(mLock);
            if (mViewers > 0 || mPending > 0 || mPeers > 0) return;
        }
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
        for (int fd : mSniffing) shutdown(fd, SHUT_RDWR);
        mGreetersDone.wait_for(lock, 5s, [this] { return mGreeters == 0; });
    }
    mWebrtc.stopAll();
    mRfb.disconnectAll();
    const Clock::time_point deadline = Clock::now() + 5s;
    while (mRfb.viewers() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    std::lock_guard<std::mutex> session(mSessionLock);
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
           "\",\"viewers\":" + std::to_string(mViewers + mPeers) +
           ",\"maxViewers\":" + std::to_string(mOptions.maxViewers) + "}\n";
}

}  // namespace rds
