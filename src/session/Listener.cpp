// The owner's listener for screen updates: registered with the service and the composer, and
// watched so that its death ends the session.
#define LOG_TAG "RemoteDesktopService"

#include <RemoteDesktopService.h>
#include <log/log.h>

#include "ScopedMutex.h"
#include "SessionResources.h"

namespace android {

bool RemoteDesktopService::setRemoteScreenListener(sp<IRemoteDesktopClient>& listener) {
    ScopedMutex hold(mLock);
    if (!mSessionRunning) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::setRemoteScreenListener Error - RemoteScreen "
                            "Session Not yet started");
        return false;
    }
    if (listener == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::setRemoteScreenListener Error - no listener "
                            "given");
        return false;
    }
    // Only the current listener's death may end the session.
    unlinkListenerDeath(mListener, this);
    mListener = listener;
    IInterface::asBinder(mListener)->linkToDeath(this);
    return _setRemoteScreenListener();
}

bool RemoteDesktopService::clearRemoteScreenListener() {
    ScopedMutex hold(mLock);
    unlinkListenerDeath(mListener, this);
    mListener.clear();
    return _clearRemoteScreenListener();
}

}  // namespace android
