#include "vnc/webrtc/WebrtcServer.h"

#include <unistd.h>

#include "front/HttpHead.h"
#include "front/Log.h"
#include "front/SocketIo.h"
#include "front/WebSocket.h"
#include "media/VideoEncoder.h"
#include "vnc/webrtc/WebSocketChannel.h"
#include "vnc/webrtc/WebrtcPeer.h"

namespace rds {

namespace {

// What the first peer would otherwise wait for, done once at start: the encoder's plugins
// loaded. WebRTC's load in each peer's media process.
void warmUp(const WebrtcOptions& options) {
    std::string error;
    std::unique_ptr<VideoEncoder> encoder =
            makeVideoEncoder(MediaPipeline::encoderSettings(options), &error);
    if (encoder != nullptr) {
        GstElement* element = encoder->element();
        gst_element_set_state(element, GST_STATE_READY);
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(gst_object_ref_sink(element));
    }
}

}  // namespace

WebrtcServer::WebrtcServer(const WebrtcOptions& options, std::vector<std::string> passwords,
                           WebrtcGate gate)
    : mOptions(options), mPasswords(std::move(passwords)), mGate(std::move(gate)) {
    gst_init(nullptr, nullptr);
    if (mOptions.enabled) mWarmUp = std::thread([this] { warmUp(mOptions); });
}

WebrtcServer::~WebrtcServer() {
    stopAll();
    sessionEnded();
    if (mWarmUp.joinable()) mWarmUp.join();
}

bool WebrtcServer::wants(const std::string& head) const {
    // True even when WebRTC is disabled, so that adopt() can answer such a request itself.
    return requestPath(head) == kPath;
}

void WebrtcServer::adopt(android::base::unique_fd fd, const std::string& head,
                         const std::string& address, Admission::Ticket ticket) {
    if (!mOptions.enabled) {
        // The page falls back to noVNC at once.
        const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        sendAll(fd, reply.data(), reply.size(), std::chrono::seconds(2));
        mGate.strangerLeft(ticket);
        return;
    }
    adopt(std::make_unique<WebSocketChannel>(std::move(fd), head, address), ticket);
}

void WebrtcServer::adopt(std::unique_ptr<SignalingChannel> channel) {
    const Admission::Ticket ticket = mGate.strangerArrived(channel->address());
    if (ticket == 0) {
        channel->close();
        return;
    }
    adopt(std::move(channel), ticket);
}

void WebrtcServer::adopt(std::unique_ptr<SignalingChannel> channel, Admission::Ticket ticket) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mStopping) {
            Slot& slot = mPeers.emplace_back();
            slot.ticket = ticket;
            WebrtcPeer::Context context{mOptions, mPasswords, mGate, [this] { return media(); },
                                        [this, ticket] { strangerLeft(ticket); }};
            slot.peer = std::make_unique<WebrtcPeer>(mNextId++, std::move(channel), context);
            slot.thread = std::thread([peer = slot.peer.get()] { peer->run(); });
            return;
        }
    }
    strangerLog("turned a WebRTC peer away: the bridge is stopping");
    mGate.strangerLeft(ticket);
    channel->close();
}

void WebrtcServer::strangerLeft(Admission::Ticket ticket) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (Slot& s : mPeers) {
            if (s.ticket == ticket) s.ticket = 0;
        }
    }
    mGate.strangerLeft(ticket);
}

void WebrtcServer::endStranger(Admission::Ticket ticket) {
    std::lock_guard<std::mutex> guard(mLock);
    for (Slot& s : mPeers) {
        if (ticket != 0 && s.ticket == ticket) {
            s.peer->end("another stranger took its place while it waited");
        }
    }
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

void WebrtcServer::frameChanged(int top, int bottom) {
    std::lock_guard<std::mutex> guard(mLock);
    if (mMedia != nullptr) mMedia->frameChanged(top, bottom);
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
