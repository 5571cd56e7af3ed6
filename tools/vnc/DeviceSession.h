// The bridge's session with the remote-desktop service: one connection to the daemon and at most
// one continuous session on it, whose frames it reads row by row for the RFB server.
//
// Threads. start, stop and close come from the bridge's own threads, serialised by the bridge;
// frames arrive on a binder thread of the pool and go to the sink until the session ends.
// Ending it waits for a frame that is being delivered, so that the frame's memory is never
// read after it is unmapped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <remotedesktop/IRemoteDesktopClient.h>
#include <ui/Region.h>

#include "client/ServiceClient.h"
#include "session/SessionMapping.h"

namespace rds {

// Reads a session's frame (through its SessionMapping) for the viewers. Rows come in the
// viewer's layout, which is the session's except for a 24-bit packed device: RFB has no 24-bit
// pixels, so each pixel gains a zero top byte.
class SessionFrame {
  public:
    // Takes the frame's descriptor fd (info's is not looked at). Null with *error when the
    // session cannot be read, the descriptor closed.
    static std::unique_ptr<SessionFrame> open(const SessionInfo& info, android::base::unique_fd fd,
                                              std::string* error);
    SessionFrame(const SessionFrame&) = delete;
    SessionFrame& operator=(const SessionFrame&) = delete;

    const SessionInfo& info() const { return mMapping->info(); }
    // The layout of the rows that row() gives: what the viewers are told.
    const android::PixelFormatDetail& viewerLayout() const { return mViewerLayout; }
    // Row y of the frame (0 <= y < height), whole, in the viewer's layout; null when it cannot
    // be read. A pointer into the mapping, or into scratch.
    const uint8_t* row(int y, std::vector<uint8_t>* scratch) const;

  private:
    explicit SessionFrame(std::unique_ptr<SessionMapping> mapping)
        : mMapping(std::move(mapping)), mViewerLayout(mMapping->info().layout) {}
    size_t rowBytes() const { return size_t(info().width) * size_t(info().bytesPerPixel); }

    const std::unique_ptr<SessionMapping> mMapping;
    android::PixelFormatDetail mViewerLayout;
};

class DeviceSession {
  public:
    enum class StartResult {
        kStarted,
        kUnreachable,       // no daemon answers at the socket
        kPermissionDenied,  // the service's permission gate refused this uid
        kBusy,              // the service started no session: another one runs
        kFailed,            // anything else; the reason says what
    };

    // Called with each updated region, on a binder thread, while the session's frame can be
    // read; frame is that of the session that was started.
    using FrameSink = std::function<void(const SessionFrame& frame, const android::Region& region)>;
    // Called once when the daemon's connection ends, on a binder thread.
    using GoneSink = std::function<void()>;

    // preferFb0 asks the service for the framebuffer device before shared memory.
    DeviceSession(std::string socketPath, bool preferFb0, FrameSink frames, GoneSink gone);
    ~DeviceSession();

    // Connects when not connected and starts a continuous session. *reason tells a person what
    // happened when it did not start.
    StartResult start(std::string* reason);
    // Registers the listener of the started session: frames go to the sink from now on.
    bool listen(std::string* reason);
    // The running session's frame, or null.
    const SessionFrame* frame() const { return mFrame.get(); }
    bool running() const { return mFrame != nullptr; }
    // Stops the running session (harmless when none runs) and keeps the connection.
    void stop();
    // Forgets the session and the connection after the daemon went away; asks nothing of it.
    void drop();

    // Connects when not connected; false with *reason when no daemon answers.
    bool connect(std::string* reason);
    bool connected() const { return mService != nullptr; }
    // The panel as the service reports it, asked of a connected daemon; false when it does not
    // answer.
    bool screen(ScreenInfo* info);

  private:
    class Listener;
    class DeathWatch;

    void endSession(bool tellService);

    const std::string mSocketPath;
    const bool mPreferFb0;
    const FrameSink mFrames;
    const GoneSink mGone;
    std::unique_ptr<ServiceClient> mService;
    android::sp<DeathWatch> mDeathWatch;
    android::sp<Listener> mListener;
    std::unique_ptr<SessionFrame> mFrame;
};

}  // namespace rds
