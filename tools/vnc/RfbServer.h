// The RFB side of the bridge, on LibVNCServer: the frame that viewers see and the viewers
// themselves. It listens on nothing of its own; the bridge hands it each viewer's socket.
//
// What LibVNCServer 0.9.14 needs from its user here: the viewers are served by its threads
// (two a viewer, started for each socket handed over); the server's pixel format is set from
// the session's layout, so that the bytes are sent as they are when a viewer takes that
// format; and no cursor is drawn into the frame.
//
// The library is never left to wait on a socket for bytes of its own choosing: every viewer, a
// browser's noVNC included (its WebSocket is the bridge's, front/WebSocketRelay), is handed over
// once the bridge has done its handshake and authenticated it (see adoptAuthenticated). That is
// because the library's first look at a new socket (for a WebSocket request, before it sends
// its version) peeks for four bytes and, when one to three have come, polls and peeks again at
// full speed for as long as they lie unread: for ever once the peer has left. And its handshake
// has no time limit of its own. So neither its WebSocket parser nor its authentication is ever
// reached.
//
// Nor does the library read a VNC viewer's socket: it gets one end of a socket pair, and the
// viewer's guard (RfbGuard, on a thread of its own) passes it only the whole messages that
// RfbClientFilter lets through, and the library's bytes back to the viewer. When the relay
// ends, the guard wakes the library's threads of that viewer until the library has let it go:
// its sending thread can miss the one wake-up its reading thread gives it and would keep the
// viewer for ever.
//
// A viewer that stops reading blocks only its own sending thread, which gives up after the
// library's write timeout and drops that viewer; marking a change takes each viewer's update
// lock only briefly, so neither the session nor the other viewers wait for it.
#pragma once

#include <android-base/unique_fd.h>
#include <rfb/rfb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <remotedesktop/RemoteDesktopTypes.h>

#include "vnc/RfbGuard.h"

namespace rds {

class RfbServer {
  public:
    struct Geometry {
        int width = 0;
        int height = 0;
        android::PixelFormatDetail layout;

        bool operator==(const Geometry& o) const;
    };

    // Called on a viewer's own thread.
    struct Hooks {
        // With the number of viewers, after each arrival and departure.
        std::function<void(int count)> viewersChanged;
        // An authenticated viewer's stay (for the recordings), each when set: id is the
        // viewer's own, from its arrival to its departure.
        std::function<void(int id, const std::string& host, bool browser)> viewerArrived;
        std::function<void(int id)> viewerLeft;
    };

    explicit RfbServer(Hooks hooks);
    ~RfbServer();
    RfbServer(const RfbServer&) = delete;
    RfbServer& operator=(const RfbServer&) = delete;

    // Makes the frame geometry's size and format, keeping it when it is already so; a new frame
    // starts black. Only while no viewer is connected (the bridge makes sure).
    void setGeometry(const Geometry& geometry, const std::string& name);

    // The frame's pixels, rows of width x bpp bytes; valid until the next setGeometry.
    uint8_t* row(int y) const;
    void markModified(int left, int top, int right, int bottom);

    // Takes over a VNC viewer's socket at the end of its security step (the bridge has done
    // the handshake so far and authenticated it): the viewer's init message comes next. host
    // names the peer in the library's log; browser, whether it came over noVNC's WebSocket.
    // False when the library refused it. left, when given, is called once the viewer has gone
    // (at once when refused).
    bool adoptAuthenticated(android::base::unique_fd fd, int minorVersion, const std::string& host,
                            bool browser, std::function<void()> left = {});
    // Drops every viewer; they leave on their own threads. Any thread.
    void disconnectAll();
    // Drops viewers that have not had their first update within limit of being handed over.
    // Any thread.
    void dropStalled(std::chrono::milliseconds limit);
    // The connections the library still serves.
    int clients() const;

  private:
    // A viewer's own handle on its socket: a duplicate, so that the number cannot be reused for
    // another connection while the library closes its own.
    struct Viewer {
        android::base::unique_fd socket;
        std::chrono::steady_clock::time_point since;
        bool browser;
        bool updated;  // has had an update
        int id;
        std::function<void()> left;
    };
    // The viewer's id.
    int start(rfbClientPtr client, bool browser, std::function<void()> left);
    // A VNC viewer's relay, on a thread of its own; then it wakes the library's threads of that
    // viewer until the library has let it go.
    void guard(rfbClientPtr client, int id, const std::string& host, RfbGuard relay);
    static rfbNewClientAction onNewClient(rfbClientPtr client);
    static void onClientGone(rfbClientPtr client);
    static void onUpdateSent(rfbClientPtr client, int result);

    const Hooks mHooks;
    rfbScreenInfoPtr mScreen = nullptr;
    Geometry mGeometry;
    std::string mName;
    std::vector<std::unique_ptr<uint8_t[]>> mFrames;  // the current one last

    mutable std::mutex mLock;
    std::map<rfbClientPtr, Viewer> mViewers;
    std::condition_variable mViewerGone;
    int mNextId = 1;
    int mGuards = 0;  // guards' threads still running
    std::condition_variable mGuardsDone;
};

}  // namespace rds
