// Test access to the service's fields and private steps. Each accessor gives a reference, so a
// test reads a field or sets up the state it needs with the same call; none takes mLock.
#pragma once

#include <RemoteDesktopService.h>

namespace android {

// Works directly on the service it was given and holds no copy of any field, so a write through an
// accessor changes the service at once, without any of the service's own code running. The
// references must not be used after the service is gone.
class RemoteDesktopServiceInspector {
  public:
    explicit RemoteDesktopServiceInspector(RemoteDesktopService& service) : mService(service) {}
    // Takes no strong reference: the caller's pointer must be non-null and must keep the service
    // alive for as long as the inspector is used.
    explicit RemoteDesktopServiceInspector(const sp<RemoteDesktopService>& service)
        : mService(*service) {}

    // For a test that shares the service with other threads: it has to hold this mutex itself
    // around the accessors below.
    pthread_mutex_t& lock() { return mService.mLock; }

    int& hwWidth() { return mService.mHwWidth; }
    int& hwHeight() { return mService.mHwHeight; }
    int& hwBytesPerPixel() { return mService.mHwBytesPerPixel; }
    int& hwFormat() { return mService.mHwFormat; }
    bool& hwRotated() { return mService.mHwRotated; }

    int& width() { return mService.mWidth; }
    int& height() { return mService.mHeight; }
    int& bytesPerPixel() { return mService.mBytesPerPixel; }
    int& format() { return mService.mFormat; }
    PixelFormatDetail& pixelFormatDetail() { return mService.mPixelFormatDetail; }
    int& fd() { return mService.mFd; }
    FDType& fdType() { return mService.mFdType; }
    sp<IMemoryHeap>& heap() { return mService.mHeap; }
    sp<IRemoteDesktopClient>& listener() { return mService.mListener; }

    int& prefW() { return mService.mPrefW; }
    int& prefH() { return mService.mPrefH; }
    int& prefFormat() { return mService.mPrefFormat; }
    InternalConfig& config() { return mService.mConfig; }
    bool& sessionRunning() { return mService.mSessionRunning; }
    // Gives the atomic itself, so loads and stores through it stay atomic without the lock.
    std::atomic<int32_t>& uid() { return mService.mUid; }

    // These four are static members, shared by all services in the process: what one test sets
    // stays for the next unless it is put back.
    static jclass& frameworkClass() { return RemoteDesktopService::sFrameworkClass; }
    static jstring& serviceNameString() { return RemoteDesktopService::sServiceNameString; }
    static jstring& captureSuccessString() { return RemoteDesktopService::sCaptureSuccessString; }
    static jstring& captureFailureString() { return RemoteDesktopService::sCaptureFailureString; }

    // The steps are called bare, with their results passed on unchanged; any locking or earlier
    // step they need is up to the test.
    bool startRemoteScreenStep() { return mService._startRemoteScreen(); }
    bool setRemoteScreenListenerStep() { return mService._setRemoteScreenListener(); }
    bool updateRemoteScreenStep(Region& region) { return mService._updateRemoteScreen(region); }
    bool clearRemoteScreenListenerStep() { return mService._clearRemoteScreenListener(); }
    void stopRemoteScreenStep() { mService._stopRemoteScreen(); }
    static void deleteJavaReferences() { RemoteDesktopService::deleteJavaReferences(); }

  private:
    RemoteDesktopService& mService;
};

}  // namespace android
