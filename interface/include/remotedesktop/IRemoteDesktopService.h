// The remote-desktop service's binder interface.
//
// Every request starts with the interface token "android.remotedesktop.IRemoteDesktopService"
// (a String16, see <binder/Parcel.h> for the encodings); format codes are those of ScreenFormat
// (<remotedesktop/RemoteDesktopTypes.h>). Requests and replies, by code:
//
//  1 GET_DEFAULT_SCREEN_INFO
//      request: token
//      reply:   int32 width, int32 height, int32 bytes per pixel, int32 format code
//  2 START_REMOTE_SCREEN
//      request: token, int32 preferred width, int32 preferred height, int32 preferred format,
//               int32 preferFB0 (0 or 1), int32 composerFlag (0 or 1)
//      reply:   int32 result (1 running, 0 not); then, only for 1: int32 width, int32 height,
//               int32 bytes per pixel, int32 format code, the nine int32 of PixelFormatDetail
//               in declaration order, int32 FDType, and the frame descriptor as an fd object
//               (a duplicate: the service keeps its own open).
//               A failed start hands back nothing else, no descriptor in particular.
//  3 SET_REMOTE_SCREEN_LISTENER
//      request: token, the listener as a binder object (a null binder is allowed)
//      reply:   int32 result
//  4 CAPTURE_SCREEN
//      request: token, the Region to capture (int32 count, count x 4 int32 left/top/right/bottom)
//      reply:   int32 result
//  5 CLEAR_REMOTE_SCREEN_LISTENER
//      request: token
//      reply:   int32 result
//  6 STOP_REMOTE_SCREEN
//      request: token
//      reply:   empty (the call still waits for it)
//
// A request whose token is missing, unreadable or another's gets BAD_TYPE. One that ends early
// gets NOT_ENOUGH_DATA; a binder or descriptor where an int belongs, or a binder that is a local
// object of another interface, gets BAD_TYPE; a region count below 0 or above Region::kMaxRects
// gets BAD_VALUE. Whatever the error, the operation does not run and the reply stays empty.
// Codes outside 1..6 go to BBinder::onTransact.
//
// The proxy writes none of a call's outputs unless the whole reply reads back after an OK
// status; a call that fails that way reports false.
#pragma once

#include <binder/IInterface.h>
#include <remotedesktop/IRemoteDesktopClient.h>
#include <remotedesktop/RemoteDesktopTypes.h>
#include <ui/Region.h>

namespace android {

class IRemoteDesktopService : public IInterface {
  public:
    DECLARE_META_INTERFACE(RemoteDesktopService)

    enum : uint32_t {
        GET_DEFAULT_SCREEN_INFO = IBinder::FIRST_CALL_TRANSACTION,
        START_REMOTE_SCREEN,
        SET_REMOTE_SCREEN_LISTENER,
        CAPTURE_SCREEN,
        CLEAR_REMOTE_SCREEN_LISTENER,
        STOP_REMOTE_SCREEN,
    };

    virtual void getDefaultScreenInfo(int* width, int* height, int* bytesPerPixel, int* format) = 0;
    // Through the proxy, *fd receives a descriptor of the caller's own, to be closed by it.
    virtual bool startRemoteScreen(int prefWidth, int prefHeight, int prefFormat,
                                   InternalConfig& config, int* width, int* height,
                                   int* bytesPerPixel, int* format, PixelFormatDetail& detail,
                                   int* fd, FDType* fdType) = 0;
    virtual bool setRemoteScreenListener(sp<IRemoteDesktopClient>& listener) = 0;
    virtual bool captureScreen(Region& region) = 0;
    virtual bool clearRemoteScreenListener() = 0;
    virtual void stopRemoteScreen() = 0;
};

class BnRemoteDesktopService : public BnInterface<IRemoteDesktopService> {
  public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android
