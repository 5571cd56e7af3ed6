// The RFB side of the bridge, on LibVNCServer: the frame that viewers see and the viewers
// themselves. It listens on nothing of its own; the bridge hands it each viewer's socket.
//
// What LibVNCServer 0.9.14 needs from its user here: the viewers are served by its threads
// (two a viewer, started for each socket handed over); the server's pixel format is set from
// the session's layout, so that the bytes are sent as they are when a viewer takes that
// format; no cursor is drawn into the frame; and a WebSocket viewer's request path is freed
// here once, since the library would free it twice when that viewer leaves; its WebSocket state,
// which the library leaves behind, is freed here when the viewer has gone.
//
// A viewer that stops reading blocks only its own sending thread, which gives up after the
// library's write timeout and drops that viewer; marking a change takes each viewer's update
// lock only briefly, so neither the session nor the other viewers wait for it.
#pragma once

#include <rfb/rfb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <remotedesktop/RemoteDesktopTypes.h>

namespace rds {

class RfbServer {
  public:
    struct Geometry {
        int width = 0;
        int height = 0;
        android::PixelFormatDetail layout;

        bool operator==(const Geometry& o) const;
    };

    // viewersChanged is called with the number of viewers after each arrival and departure,
    // on the viewer's thread. passwords empty: no authentication.
    RfbServer(std::vector<std::string> passwords, std::function<void(int)> viewersChanged);
    ~RfbServer();
    RfbServer(const RfbServer&) = delete;
    RfbServer& operator=(const RfbServer&) = delete;

    // Makes the frame geometry's size and format, keeping it when it is already so; a new frame
    // starts black. Only while no viewer is connected (the bridge makes sure).
    void setGeometry(const Geometry& geometry, const std::string& name);

    // The frame's pixels, rows of width x bpp bytes; valid until the next setGeometry.
    uint8_t* row(int y) const;
    void markModified(int left, int top, int right, int bottom);

    // Takes over a connected socket whose first bytes (if any) are still unread: RFB, or a
    // WebSocket request that the library answers. False when the library refused it.
    bool adopt(int fd);
    // Drops every viewer; they leave on their own threads. Any thread.
    void disconnectAll();
    // Drops viewers that have not finished the RFB handshake within limit of connecting. Any
    // thread.
    void dropSlowHandshakes(std::chrono::milliseconds limit);
    int viewers() const;

  private:
    // A viewer's own handle on its socket: a duplicate, so that the number cannot be reused for
    // another connection while the library closes its own.
    struct Viewer {
        int socket;
        std::chrono::steady_clock::time_point since;
    };
    static rfbNewClientAction onNewClient(rfbClientPtr client);
    static void onClientGone(rfbClientPtr client);

    const std::vector<std::string> mPasswords;
    std::vector<char*> mPasswordList;  // the library's null-terminated list
    const std::function<void(int)> mViewersChanged;
    rfbScreenInfoPtr mScreen = nullptr;
    Geometry mGeometry;
    std::string mName;
    std::vector<std::unique_ptr<uint8_t[]>> mFrames;  // the current one last

    mutable std::mutex mLock;
    std::map<rfbClientPtr, Viewer> mViewers;
};

}  // namespace rds
