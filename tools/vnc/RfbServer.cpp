#include "vnc/RfbServer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace rds {

using Clock = std::chrono::steady_clock;

bool RfbServer::Geometry::operator==(const Geometry& o) const {
    const android::PixelFormatDetail& a = layout;
    const android::PixelFormatDetail& b = o.layout;
    return width == o.width && height == o.height && a.bpp == b.bpp && a.redOffset == b.redOffset &&
           a.redLength == b.redLength && a.greenOffset == b.greenOffset &&
           a.greenLength == b.greenLength && a.blueOffset == b.blueOffset &&
           a.blueLength == b.blueLength;
}

RfbServer::RfbServer(std::vector<std::string> passwords, std::function<void(int)> viewersChanged)
    : mPasswords(std::move(passwords)), mViewersChanged(std::move(viewersChanged)) {
    for (const std::string& p : mPasswords) mPasswordList.push_back(const_cast<char*>(p.c_str()));
    mPasswordList.push_back(nullptr);
}

RfbServer::~RfbServer() {
    // Viewer threads that are still running use the screen; the process is ending then anyway.
    if (mScreen != nullptr && viewers() == 0) {
        mScreen->frameBuffer = nullptr;
        rfbScreenCleanup(mScreen);
    }
}

void RfbServer::setGeometry(const Geometry& g, const std::string& name) {
    if (mScreen != nullptr && g == mGeometry) return;
    const int bpp = g.layout.bpp;
    auto frame = std::make_unique<uint8_t[]>(size_t(g.width) * size_t(g.height) * size_t(bpp));
    char* pixels = reinterpret_cast<char*>(frame.get());
    mName = name;
    if (mScreen == nullptr) {
        int argc = 0;
        mScreen = rfbGetScreen(&argc, nullptr, g.width, g.height, 8, 3, bpp);
        // The bridge accepts the connections itself.
        mScreen->port = -1;
        mScreen->ipv6port = -1;
        mScreen->autoPort = FALSE;
        mScreen->screenData = this;
        mScreen->newClientHook = onNewClient;
        mScreen->cursor = nullptr;
        // A viewer asking for the screen to itself would otherwise throw the others out.
        mScreen->alwaysShared = TRUE;
        mScreen->neverShared = FALSE;
        if (!mPasswords.empty()) {
            mScreen->authPasswdData = mPasswordList.data();
            mScreen->authPasswdFirstViewOnly = int(mPasswords.size());
            mScreen->passwordCheck = rfbCheckPasswordByList;
        }
        mScreen->frameBuffer = pixels;
        mScreen->backgroundLoop = TRUE;
        rfbInitServer(mScreen);
    } else {
        rfbNewFramebuffer(mScreen, pixels, g.width, g.height, 8, 3, bpp);
    }
    mScreen->desktopName = mName.c_str();

    // The session's layout as it is, so that a viewer taking the server's format gets the
    // session's bytes unchanged: depth 24 (not 32) for the 8888 formats and the 5/6/5 maxima and
    // shifts for RGB 565, which the library's defaults would give as 555.
    rfbPixelFormat& f = mScreen->serverFormat;
    const android::PixelFormatDetail& d = g.layout;
    f.bitsPerPixel = uint8_t(bpp * 8);
    f.depth = uint8_t(d.redLength + d.greenLength + d.blueLength);
    f.bigEndian = FALSE;
    f.trueColour = TRUE;
    f.redMax = uint16_t((1u << d.redLength) - 1);
    f.greenMax = uint16_t((1u << d.greenLength) - 1);
    f.blueMax = uint16_t((1u << d.blueLength) - 1);
    f.redShift = uint8_t(d.redOffset);
    f.greenShift = uint8_t(d.greenOffset);
    f.blueShift = uint8_t(d.blueOffset);
    mScreen->depth = f.depth;
    mScreen->bitsPerPixel = f.bitsPerPixel;

    mGeometry = g;
    // No viewer is left that could still read an earlier frame.
    mFrames.clear();
    mFrames.push_back(std::move(frame));
}

uint8_t* RfbServer::row(int y) const {
    return mFrames.back().get() +
           size_t(y) * size_t(mGeometry.width) * size_t(mGeometry.layout.bpp);
}

void RfbServer::markModified(int left, int top, int right, int bottom) {
    rfbMarkRectAsModified(mScreen, left, top, right, bottom);
}

bool RfbServer::adopt(int fd) {
    rfbClientPtr client = rfbNewClient(mScreen, fd);
    if (client == nullptr) return false;
    if (!client->onHold) rfbStartOnHoldClient(client);
    return true;
}

void RfbServer::disconnectAll() {
    std::lock_guard<std::mutex> guard(mLock);
    // Ending the connection makes the viewer's own thread close it, so that no other thread
    // closes a descriptor that one of the viewer's threads still waits on.
    for (const auto& entry : mViewers) shutdown(entry.second.socket, SHUT_RDWR);
}

void RfbServer::dropSlowHandshakes(std::chrono::milliseconds limit) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& [client, viewer] : mViewers) {
        // The state is the library's, written by the viewer's thread; a late look at it only
        // delays the drop to the next round.
        if (now - viewer.since > limit &&
            __atomic_load_n(&client->state, __ATOMIC_RELAXED) != rfbClientRec::RFB_NORMAL) {
            shutdown(viewer.socket, SHUT_RDWR);
        }
    }
}

int RfbServer::viewers() const {
    std::lock_guard<std::mutex> guard(mLock);
    return int(mViewers.size());
}

rfbNewClientAction RfbServer::onNewClient(rfbClientPtr client) {
    auto* self = static_cast<RfbServer*>(client->screen->screenData);
    std::free(client->wspath);
    client->wspath = nullptr;
    client->clientGoneHook = onClientGone;
    int count;
    {
        std::lock_guard<std::mutex> guard(self->mLock);
        self->mViewers[client] = Viewer{fcntl(client->sock, F_DUPFD_CLOEXEC, 0), Clock::now()};
        count = int(self->mViewers.size());
    }
    self->mViewersChanged(count);
    return RFB_CLIENT_ACCEPT;
}

void RfbServer::onClientGone(rfbClientPtr client) {
    auto* self = static_cast<RfbServer*>(client->screen->screenData);
    // The library allocates a WebSocket viewer's state and never frees it.
    std::free(client->wsctx);
    client->wsctx = nullptr;
    // Nor does it join the viewer's thread, on which this runs: let it go when it ends.
    if (pthread_equal(pthread_self(), client->client_thread)) pthread_detach(pthread_self());
    int count;
    {
        std::lock_guard<std::mutex> guard(self->mLock);
        const auto it = self->mViewers.find(client);
        if (it != self->mViewers.end()) {
            if (it->second.socket >= 0) close(it->second.socket);
            self->mViewers.erase(it);
        }
        count = int(self->mViewers.size());
    }
    self->mViewersChanged(count);
}

}  // namespace rds
