// The display composer's interface: the standard operations that the remote-screen service
// uses, then this platform's seven remote-screen operations, in their declared order.
//
// The composer stand-in is served inside the process that uses it (a host registers it as
// "SurfaceFlinger" in its own service manager); asInterface gives null for a remote binder.
#pragma once

#include <cstdint>

#include <binder/IInterface.h>
#include <binder/IMemory.h>
#include <ui/DisplayInfo.h>
#include <ui/Region.h>

namespace android {

class IRemoteDesktopClient;

class ISurfaceComposer : public IInterface {
  public:
    DECLARE_META_INTERFACE(SurfaceComposer)

    enum {
        eDisplayIdMain = 0,
        eDisplayIdHdmi = 1,
    };

    // Standard operations.
    virtual sp<IBinder> getBuiltInDisplay(int32_t id) = 0;
    virtual status_t getDisplayInfo(const sp<IBinder>& display, DisplayInfo* info) = 0;

    // Remote-screen operations.
    virtual status_t updateDisplayInfo(DisplayInfo* info) = 0;
    virtual status_t startRemoteScreen(uint32_t width, uint32_t height, PixelFormat format,
                                       bool sharedMemory, bool composerFlag,
                                       const sp<IBinder>& display, const sp<IMemoryHeap>& heap) = 0;
    virtual status_t setRemoteScreenListener(const sp<IRemoteDesktopClient>& listener) = 0;
    virtual status_t clearRemoteScreenListener() = 0;
    virtual status_t stopRemoteScreen() = 0;
    virtual status_t updateRemoteScreen(const Region& region) = 0;
    virtual int32_t getActiveHwcId() = 0;
};

class BnSurfaceComposer : public BnInterface<ISurfaceComposer> {};

}  // namespace android
