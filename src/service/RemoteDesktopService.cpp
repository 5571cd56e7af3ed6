#include <RemoteDesktopService.h>

#include <unistd.h>

#include <log/log.h>

namespace android {

namespace {
constexpr const char* kTag = "RemoteDesktopService";
}  // namespace

RemoteDesktopService::RemoteDesktopService() {
    pthread_mutex_init(&mLock, nullptr);
    mWidth = -1;
    mHeight = -1;
    mBytesPerPixel = -1;
    mFormat = SCREEN_FORMAT_UNKNOWN;
    mFd = -1;
    mFdType = FD_TYPE_NONE;
    mHeap = nullptr;
    mListener = nullptr;
    mPrefW = -1;
    mPrefH = -1;
    mPrefFormat = SCREEN_FORMAT_UNKNOWN;
    __android_log_print(ANDROID_LOG_INFO, kTag, "RemoteDesktopService started (pid=%d)", getpid());
    mPixelFormatDetail = PixelFormatDetail();
    mConfig = InternalConfig();
    initHardwareScreenInfo();
    mUid = -1;
    mSessionRunning = false;
}

RemoteDesktopService::~RemoteDesktopService() {
    deleteJavaReferences();
    // The framebuffer descriptor is the service's own; a shared-memory one goes with mHeap.
    if (mFdType == FD_TYPE_FB0 && mFd >= 0) close(mFd);
    // Reverse order of declaration, as the members would go: the mutex, declared first, ends last.
    mListener.clear();
    mHeap.clear();
    pthread_mutex_destroy(&mLock);
}

}  // namespace android
