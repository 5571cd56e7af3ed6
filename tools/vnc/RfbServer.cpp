#include "vnc/RfbServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "front/Log.h"

namespace rds {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// How long a viewer whose connection has ended is woken for the library to let it go, and how
// often.
constexpr auto kGoneWait = 10s;
constexpr auto kWakeInterval = 20ms;

bool setNonBlocking(int fd) {
    return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

}  // namespace

bool RfbServer::Geometry::operator==(const Geometry& o) const {
    const android::PixelFormatDetail& a = layout;
    const android::PixelFormatDetail& b = o.layout;
    return width == o.width && height == o.height && a.bpp == b.bpp && a.redOffset == b.redOffset &&
           a.redLength == b.redLength && a.greenOffset == b.greenOffset &&
           a.greenLength == b.greenLength && a.blueOffset == b.blueOffset &&
           a.blueLength == b.blueLength;
}

RfbServer::RfbServer(Hooks hooks) : mHooks(std::move(hooks)) {}

RfbServer::~RfbServer() {
    {
        // A guard still running would wake a viewer of the screen that goes here.
        std::unique_lock<std::mutex> lock(mLock);
        mGuardsDone.wait_for(lock, kGoneWait, [this] { return mGuards == 0; });
    }
    // Viewer threads that are still running use the screen; the process is ending then anyway.
    if (mScreen != nullptr && clients() == 0) {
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
        mScreen->displayFinishedHook = onUpdateSent;
        mScreen->cursor = nullptr;
        // A viewer asking for the screen to itself would otherwise throw the others out.
        mScreen->alwaysShared = TRUE;
        mScreen->neverShared = FALSE;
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

bool RfbServer::adoptAuthenticated(android::base::unique_fd fd, int minorVersion,
                                   const std::string& host, bool browser,
                                   std::function<void()> left) {
    android::base::unique_fd first, firstOurs, library, ours;
    if (!android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &first, &firstOurs) ||
        !android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &library, &ours)) {
        if (left) left();
        return false;
    }
    // The library reads and writes the start of a handshake as soon as it is given a socket:
    // it gets a socket pair for that, which holds the version a viewer would send (so that its
    // look for a WebSocket request ends at once) and takes the library's version, which this
    // viewer has had already.
    rfbClientPtr client = nullptr;
    if (send(firstOurs, "RFB 003.008\n", 12, MSG_NOSIGNAL) == 12) {
        // The library's from here, client or not.
        client = rfbNewClient(mScreen, first.release());
    }
    firstOurs.reset();
    if (client == nullptr) {
        if (left) left();
        return false;
    }
    // The guard's pair takes the first one's place under the same number, while the viewer is
    // on hold: no thread of the library looks at it yet.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const bool moved = setNonBlocking(fd) && setNonBlocking(library) && setNonBlocking(ours) &&
                       dup3(library, client->sock, O_CLOEXEC) >= 0;
    library.reset();
    if (!moved) {
        rfbCloseClient(client);
        rfbClientConnectionGone(client);
        if (left) left();
        return false;
    }
    client->protocolMajorVersion = 3;
    client->protocolMinorVersion = minorVersion;
    client->state = rfbClientRec::RFB_INITIALISATION;
    std::free(client->host);
    client->host = strdup(host.c_str());
    RfbClientFilter filter(mGeometry.width, mGeometry.height);
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mGuards;
    }
    const int id = start(client, browser, std::move(left));
    std::thread([this, client, id, host, filter, viewer = std::move(fd),
                 ours = std::move(ours)]() mutable {
        guard(client, id, host, RfbGuard(std::move(viewer), std::move(ours), filter));
    }).detach();
    return true;
}

void RfbServer::guard(rfbClientPtr client, int id, const std::string& host, RfbGuard relay) {
    const std::string why = relay.run();
    if (!why.empty())
        vncLog("cut off the VNC viewer from %s: it sent %s", host.c_str(), why.c_str());
    std::unique_lock<std::mutex> lock(mLock);
    const Clock::time_point deadline = Clock::now() + kGoneWait;
    for (;;) {
        const auto it = mViewers.find(client);
        if (it == mViewers.end() || it->second.id != id || Clock::now() >= deadline) break;
        // The library's sending thread looks at the socket before it takes its update lock and
        // then waits for an update: the wake-up that its reading thread gives it as the
        // connection ends can come in between and be lost, and the reading thread waits for it
        // before it lets the viewer go. Woken until then, it sees the connection gone.
        if (pthread_mutex_trylock(&client->updateMutex) == 0) {
            pthread_cond_broadcast(&client->updateCond);
            pthread_mutex_unlock(&client->updateMutex);
        }
        mViewerGone.wait_for(lock, kWakeInterval);
    }
    if (--mGuards == 0) mGuardsDone.notify_all();
}

int RfbServer::start(rfbClientPtr client, bool browser, std::function<void()> left) {
    // The bridge shows the screen and takes no input, whichever way a viewer came in.
    client->viewOnly = TRUE;
    int count;
    int id;
    {
        std::lock_guard<std::mutex> guard(mLock);
        id = mNextId++;
        mViewers[client] = Viewer{android::base::unique_fd(fcntl(client->sock, F_DUPFD_CLOEXEC, 0)),
                                  Clock::now(),
                                  browser,
                                  false,
                                  id,
                                  std::move(left)};
        count = int(mViewers.size());
    }
    if (mHooks.viewerArrived) mHooks.viewerArrived(id, client->host, browser);
    rfbStartOnHoldClient(client);
    mHooks.viewersChanged(count);
    return id;
}

void RfbServer::disconnectAll() {
    std::lock_guard<std::mutex> guard(mLock);
    // Ending the connection makes the viewer's own thread close it, so that no other thread
    // closes a descriptor that one of the viewer's threads still waits on.
    for (const auto& entry : mViewers) shutdown(entry.second.socket, SHUT_RDWR);
}

void RfbServer::dropStalled(std::chrono::milliseconds limit) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(mLock);
    for (const auto& [client, viewer] : mViewers) {
        if (!viewer.updated && now - viewer.since > limit) shutdown(viewer.socket, SHUT_RDWR);
    }
}

int RfbServer::clients() const {
    std::lock_guard<std::mutex> guard(mLock);
    return int(mViewers.size());
}

rfbNewClientAction RfbServer::onNewClient(rfbClientPtr client) {
    client->clientGoneHook = onClientGone;
    // Started once adopted; until then no thread of the library serves it.
    return RFB_CLIENT_ON_HOLD;
}

void RfbServer::onUpdateSent(rfbClientPtr client, int result) {
    if (!result) return;
    auto* self = static_cast<RfbServer*>(client->screen->screenData);
    std::lock_guard<std::mutex> guard(self->mLock);
    const auto it = self->mViewers.find(client);
    if (it != self->mViewers.end()) it->second.updated = true;
}

void RfbServer::onClientGone(rfbClientPtr client) {
    auto* self = static_cast<RfbServer*>(client->screen->screenData);
    // The library does not join the viewer's thread, on which this runs: let it go when it ends.
    if (pthread_equal(pthread_self(), client->client_thread)) pthread_detach(pthread_self());
    int viewer = 0;  // the id of the viewer that left
    std::function<void()> left;
    int count;
    {
        std::lock_guard<std::mutex> guard(self->mLock);
        const auto it = self->mViewers.find(client);
        if (it != self->mViewers.end()) {
            viewer = it->second.id;
            left = std::move(it->second.left);
            self->mViewers.erase(it);
            self->mViewerGone.notify_all();
        }
        count = int(self->mViewers.size());
    }
    if (viewer != 0 && self->mHooks.viewerLeft) self->mHooks.viewerLeft(viewer);
    self->mHooks.viewersChanged(count);
    if (left) left();
}

}  // namespace rds
