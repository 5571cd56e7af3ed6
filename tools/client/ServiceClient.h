// The client's connection to the remote-desktop service. Unlike the interface's proxy, each
// call hands back the binder status, so that the tool can tell a refusal by the permission
// gate (PERMISSION_DENIED) from an operation that ran and failed.
#pragma once

#include <memory>
#include <string>

#include <remotedesktop/IRemoteDesktopClient.h>
#include <remotedesktop/RemoteDesktopTypes.h>
#include <ui/Region.h>

namespace rds {

struct ScreenInfo {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int format = 0;
};

struct SessionInfo {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int format = 0;
    android::PixelFormatDetail layout;
    android::FDType fdType = android::FD_TYPE_NONE;
    int fd = -1;  // a descriptor of the client's own, for the caller to close
};

class ServiceClient {
  public:
    // Connects to the daemon's socket; null with *error when nobody answers there.
    static std::unique_ptr<ServiceClient> connect(const std::string& socketPath,
                                                  std::string* error);
    ~ServiceClient();

    android::status_t getDefaultScreenInfo(ScreenInfo* info);
    // *started tells whether the session runs; only then is *session filled.
    android::status_t startRemoteScreen(int width, int height, int format,
                                        const android::InternalConfig& config, bool* started,
                                        SessionInfo* session);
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
    android::status_t call(uint32_t code, const android::Parcel& data, android::Parcel* reply);
    android::status_t callForResult(uint32_t code, const android::Parcel& data, bool* result);

    android::sp<android::IBinder> mService;
};

}  // namespace rds
