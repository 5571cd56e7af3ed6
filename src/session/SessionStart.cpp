// Opening the one remote-screen session: channel, geometry, owner, and the composer's consent.
#define LOG_TAG "RemoteDesktopService"

#include <unistd.h>

#include <utility>

#include <RemoteDesktopService.h>
#include <binder/IPCThreadState.h>
#include <log/log.h>

#include "ScopedMutex.h"
#include "SessionResources.h"

namespace android {

// Fills the members step by step and copies them to the caller's outputs along the way, so the
// outputs are meaningful as a set when this returns true. For example, fd and fdType are already
// written if the geometry probe then fails.
bool RemoteDesktopService::startRemoteScreen(int prefWidth, int prefHeight, int prefFormat,
                                             InternalConfig& config, int* width, int* height,
                                             int* bytesPerPixel, int* format,
                                             PixelFormatDetail& detail, int* fd, FDType* fdType) {
    // Held to the end, across the Java callbacks and the composer call. The mutex is created with
    // default attributes, so nothing called from here may lock it again.
    ScopedMutex hold(mLock);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        "RemoteDesktopService::startRemoteScreen - start");
    if (mSessionRunning) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::startRemoteScreen - RemoteDeskop is already "
                            "running...Only one session allowed....Another Session can not be "
                            "started....");
        return false;
    }

    mPrefW = prefWidth;
    mPrefH = prefHeight;
    mPrefFormat = prefFormat;
    // Must come before the channel choice, since initFrameBufInfo reads preferFB0 from it;
    // _startRemoteScreen later reads composerFlag.
    mConfig = config;
    // On a rotated panel a preference of 720 by 1280 is kept as 1280 by 720.
    if (mHwRotated) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                            "RemoteDesktopService::startRemoteScreen : Swapping preferred "
                            "height/width for rotated display");
        std::swap(mPrefW, mPrefH);
    }
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        "RemoteDesktopService::startRemoteScreen() - mPrefW = %d, mPrefH = %d "
                        "mPrefFormat = %d",
                        mPrefW, mPrefH, mPrefFormat);

    // An earlier start that failed after opening the framebuffer left its descriptor here. It is
    // closed only once the new choice has replaced it: until then mFdType still names the device,
    // and the layout lookup of the heap's geometry query reads through it.
    const int staleFd = mFdType == FD_TYPE_FB0 ? mFd : -1;
    // The members themselves are passed as outputs, so a failed choice leaves -1 and FD_TYPE_NONE
    // in them and the next start finds no stale descriptor.
    const bool haveChannel = initFrameBufInfo(&mFd, &mFdType);
    if (staleFd >= 0) close(staleFd);
    if (!haveChannel || mFdType == FD_TYPE_NONE) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::initFrameBufInfo failed");
        return false;
    }
    *fd = mFd;
    *fdType = mFdType;

    // The probes write the layout into mPixelFormatDetail; the caller's copy waits for success.
    PixelFormatDetail unused;
    bool haveGeometry;
    // The geometry must come from the same source as the chosen channel, because
    // _startRemoteScreen sends both to the composer together.
    if (mFdType == FD_TYPE_SHARED_MEMORY) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                            "RemoteDesktopService : Surface Flinger Selected to capture screens");
        haveGeometry =
                getSurfFlinger_ScreenInfo(&mWidth, &mHeight, &mBytesPerPixel, &mFormat, unused);
    } else {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                            "RemoteDesktopService : FB0 Selected to capture screens");
        haveGeometry = getFB0_ScreenInfo(&mWidth, &mHeight, &mBytesPerPixel, &mFormat, unused);
    }
    if (!haveGeometry) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::get ScreenInfo failed");
        return false;
    }

    *width = mWidth;
    *height = mHeight;
    *bytesPerPixel = mBytesPerPixel;
    *format = mFormat;
    detail = mPixelFormatDetail;
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        "Final values w = %d, h = %d, PixelFormat = %d, bpp = %d", *width, *height,
                        *format, *bytesPerPixel);

    // The link is removed first because unlinking needs the pointer that clear() drops.
    unlinkListenerDeath(mListener, this);
    mListener.clear();
    // The calling uid belongs to the binder call this thread is serving, so it has to be read here
    // and kept. onTransact compares later session commands with it. Those that take mLock wait
    // until this start has finished, even though the owner is already visible.
    mUid = static_cast<int32_t>(IPCThreadState::self()->getCallingUid());
    // The Java side hears of the session before the composer is asked; a refusal is taken back
    // below with the same 0, 0, -1 that stopRemoteScreen sends.
    updateRemoteScreenDimensionsJavaCB(mWidth, mHeight, mUid);

    if (_startRemoteScreen()) {
        mSessionRunning = true;
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                            "RemoteDesktopService::startRemoteScreen - end");
        return true;
    }
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                        "RemoteDesktopService::startRemoteScreen SurfaceFlinger Start Failed");
    // Undoes the announcement and the ownership. The channel, heap and geometry stay in the
    // members until the next start replaces them, which is where staleFd comes from.
    updateRemoteScreenDimensionsJavaCB(0, 0, -1);
    mUid = -1;
    return false;
}

}  // namespace android
