// The client's connection to the remote-desktop service. Unlike the interface's proxy, each
// call hands back the binder status, so that the tool can tell a refusal by the permission
// gate (PERMISSION_DENIED) from an operation that ran and failed: the interface library's
// status-returning calls, on the connection to the daemon's socket.
#pragma once

#include <android-base/unique_fd.h>

#include <memory>
#include <string>

#include <remotedesktop/IRemoteDesktopClient.h>
#include <remotedesktop/RemoteDesktopCalls.h>
#include <remotedesktop/RemoteDesktopTypes.h>
#include <ui/Region.h>

namespace rds {

// What the service's calls hand back (see RemoteDesktopCalls.h).
using ScreenInfo = android::remotedesktop::ScreenInfo;
using SessionInfo = android::remotedesktop::SessionInfo;

class ServiceClient {
  public:
    // Connects to the daemon's socket; null with *error when nobody answers there.
    static std::unique_ptr<ServiceClient> connect(const std::string& socketPath,
                                                  std::string* error);
    ~ServiceClient();

    android::status_t getDefaultScreenInfo(ScreenInfo* info);
    // With an OK status, *started tells whether the session runs; only then is *session filled.
    // The session's descriptor goes to *frameFd, never in session->fd.
    android::status_t startRemoteScreen(int width, int height, int format,
                                        const android::InternalConfig& config, bool* started,
                                        SessionInfo* session, android::base::unique_fd* frameFd);
    android::status_t setRemoteScreenListener(const android::sp<android::IRemoteDesktopClient>& l,
                                              bool* accepted);
    android::status_t captureScreen(const android::Region& region, bool* accepted);
    android::status_t clearRemoteScreenListener(bool* accepted);
    android::status_t stopRemoteScreen();

    bool alive();
    // Tells recipient when the daemon's connection ends.
    android::status_t linkToDeath(const android::sp<android::IBinder::DeathRecipient>& recipient);

  private:
    explicit ServiceClient(android::sp<android::IBinder> service);

    android::sp<android::IBinder> mService;
};

}  // namespace rds
