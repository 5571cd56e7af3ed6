// The service's six calls, laid out as IRemoteDesktopService.h describes them, made on the
// service's binder with the binder status handed back. The proxy's methods, which the interface
// fixes, turn a refusal by the permission gate or the daemon's end into a plain false; a tool
// that must tell those apart calls these, and the proxy is built on them, so that each request
// and reply is written once.
//
// Each takes the service's binder, not null. No call writes any of its outputs unless the whole
// reply reads back after an OK status.
#pragma once

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <remotedesktop/IRemoteDesktopClient.h>
#include <remotedesktop/RemoteDesktopTypes.h>
#include <ui/Region.h>

namespace android {
namespace remotedesktop {

// The display as GET_DEFAULT_SCREEN_INFO tells it.
struct ScreenInfo {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int format = 0;
};

// A running session as START_REMOTE_SCREEN hands it over.
struct SessionInfo {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int format = 0;
    PixelFormatDetail layout;
    FDType fdType = FD_TYPE_NONE;
    int fd = -1;  // a descriptor of the caller's own, for the caller to close
};

status_t getDefaultScreenInfo(IBinder* service, ScreenInfo* info);
// *running tells whether the service says the session runs, even when the rest of its reply
// then does not read back (the caller, who owns it, should stop it then); *session is filled
// only with an OK status.
status_t startRemoteScreen(IBinder* service, int prefWidth, int prefHeight, int prefFormat,
                           const InternalConfig& config, bool* running, SessionInfo* session);
status_t setRemoteScreenListener(IBinder* service, const sp<IRemoteDesktopClient>& listener,
                                 bool* accepted);
status_t captureScreen(IBinder* service, const Region& region, bool* accepted);
status_t clearRemoteScreenListener(IBinder* service, bool* accepted);
status_t stopRemoteScreen(IBinder* service);

// The request of CAPTURE_SCREEN, for a caller that measures or replays it; the other requests
// without arguments are the interface token alone.
void writeCaptureScreenRequest(const Region& region, Parcel* data);

}  // namespace remotedesktop
}  // namespace android
