/*
 * Starts a WebrtcPeer on its own thread for each signaling connection and lends them all the
 * session's one encoder. A request accepted by wants() goes through adopt(), which wraps the
 * socket in a channel and files the peer in mPeers until reap() or stopAll() joins it. mLock
 * guards the peer list, the encoder and the stopping flag. Threads are joined without it, because
 * a peer being admitted calls media(), which takes it.
 */
#include "vnc/webrtc/WebrtcServer.h"

#include <unistd.h>

#include "vnc/Log.h"
#include "vnc/SocketIo.h"
#include "vnc/webrtc/WebSocket.h"
#include "vnc/webrtc/WebSocketChannel.h"
#include "vnc/webrtc/WebrtcPeer.h"

namespace rds {

WebrtcServer::WebrtcServer(const WebrtcOptions& options, std::vector<std::string> passwords,
                           WebrtcGate gate)
    : mOptions(options), mPasswords(std::move(passwords)), mGate(std::move(gate)) {
    gst_init(nullptr, nullptr);
}

WebrtcServer::~WebrtcServer() {
    // Peers go first: they hold references to this server's options, passwords, gate and stranger
    // count.
    stopAll();
    sessionEnded();
}

bool WebrtcServer::wants(const std::string& head) const {
    // True even when WebRTC is disabled, so that adopt() can answer such a request itself.
    return requestPath(head) == kPath;
}

void WebrtcServer::adopt(android::base::unique_fd fd, const std::string& head) {
    if (!mOptions.enabled) {
        // The page falls back to noVNC at once.
        const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        sendAll(fd, reply.data(), reply.size(), std::chrono::seconds(2));
        return;
    }
    adopt(std::make_unique<WebSocketChannel>(std::move(fd), head));
}

void WebrtcServer::adopt(std::unique_ptr<SignalingChannel> channel) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping || mStrangers.load() >= kMaxStrangers) {
        vncLog("turned a WebRTC peer away: %s",
               mStopping ? "the bridge is stopping" : "too many peers are signing in");
        channel->close();
        return;
    }
    // Checked and raised under mLock, while peers only lower it, so the limit holds.
    ++mStrangers;
    WebrtcPeer::Context context{mOptions, mPasswords, mGate, [this] { return media(); },
                                &mStrangers};
    Slot& slot = mPeers.emplace_back();
    slot.peer = std::make_unique<WebrtcPeer>(mNextId++, std::move(channel), context);
    slot.thread = std::thread([peer = slot.peer.get()] { peer->run(); });
}

bool WebrtcServer::sessionStarted(const FrameShape& shape, std::string* error) {
    if (!mOptions.enabled) return true;
    // Created outside the lock, so peers and frames need not wait for it. On failure mMedia
    // becomes null.
    std::unique_ptr<MediaPipeline> media = MediaPipeline::create(shape, mOptions, error);
    std::lock_guard<std::mutex> guard(mLock);
    mMedia = std::move(media);
    return mMedia != nullptr;
}

void WebrtcServer::frameChanged() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mMedia != nullptr) mMedia->frameChanged();
}

void WebrtcServer::sessionEnded() {
    std::shared_ptr<MediaPipeline> media;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // From here media() gives null, so a peer admitted late is turned away.
        media = std::move(mMedia);
        for (Slot& s : mPeers) s.peer->end("the session ended");
    }
    // The peers let go of it on their threads; the frame it reads goes now.
    if (media != nullptr) media->stop();
}

void WebrtcServer::reap() {
    std::list<Slot> done;
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (auto it = mPeers.begin(); it != mPeers.end();) {
            if (it->peer->done()) {
                // The iterator moves on before its node changes lists.
                done.splice(done.end(), mPeers, it++);
            } else {
                ++it;
            }
        }
    }
    for (Slot& s : done) s.thread.join();
}

void WebrtcServer::stopAll() {
    std::list<Slot> all;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Set under the same lock as the swap, so no later adopt() can add a peer that nobody
        // joins.
        mStopping = true;
        for (Slot& s : mPeers) s.peer->end("the bridge is stopping");
        all.swap(mPeers);
    }
    for (Slot& s : all) s.thread.join();
}

std::shared_ptr<MediaPipeline> WebrtcServer::media() {
    std::lock_guard<std::mutex> guard(mLock);
    return mMedia;
}

}  // namespace rds
