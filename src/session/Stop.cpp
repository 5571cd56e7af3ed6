// Ending the session, from its owner or from the death of its listener.
#define LOG_TAG "RemoteDesktopService"

#include <RemoteDesktopService.h>
#include <log/log.h>

#include "ScopedMutex.h"
#include "SessionResources.h"

namespace android {

void RemoteDesktopService::stopRemoteScreen() {
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        "RemoteDesktopService::stopRemoteScreen - start");
    ScopedMutex hold(mLock);
    if (!mSessionRunning) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::stopRemoteScreen Error - Remote Screen Session "
                            "is not running");
        return;
    }
    // The composer's answer changes nothing: the session ends either way.
    _stopRemoteScreen();
    updateRemoteScreenDimensionsJavaCB(0, 0, -1);

    releaseFrameDescriptor(&mFd, &mFdType);
    mWidth = -1;
    mHeight = -1;
    mBytesPerPixel = -1;
    mFormat = SCREEN_FORMAT_UNKNOWN;
    mHeap.clear();
    unlinkListenerDeath(mListener, this);
    mListener.clear();
    mSessionRunning = false;
    mConfig = InternalConfig();
    mPrefW = -1;
    mPrefH = -1;
    mPrefFormat = SCREEN_FORMAT_UNKNOWN;
    mUid = -1;
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "RemoteDesktopService::stopRemoteScreen-end");
}

}  // namespace android
