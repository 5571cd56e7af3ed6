// A capture request from the session's owner, audited whether or not a session serves it.
#define LOG_TAG "RemoteDesktopService"

#include <RemoteDesktopService.h>
#include <log/log.h>

#include "ScopedMutex.h"

namespace android {

bool RemoteDesktopService::captureScreen(Region& region) {
    ScopedMutex hold(mLock);
    if (!mSessionRunning) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::captureScreen Error - RemoteScreen Session Not "
                            "yet started");
        nativeLoggerJavaCB(false);
        return false;
    }
    // The audit records that a session was there to serve the request, not the composer's answer.
    nativeLoggerJavaCB(true);
    return _updateRemoteScreen(region);
}

}  // namespace android
