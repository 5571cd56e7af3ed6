// The service's calls of the composer's remote-screen extension, one per private step. Each
// takes a fresh composer pointer and lets it go before returning.
#define LOG_TAG "RemoteDesktopService"

#include <RemoteDesktopService.h>
#include <gui/SurfaceComposerClient.h>
#include <log/log.h>
#include <private/gui/ComposerService.h>

namespace android {

// Hands the composer the geometry, channel type and heap held in members, so startRemoteScreen
// must have run initFrameBufInfo and the screen-info probe first. It sets no session state itself:
// the caller turns the result into mSessionRunning or takes the owner back.
bool RemoteDesktopService::_startRemoteScreen() {
    sp<ISurfaceComposer> composer = ComposerService::getComposerService();
    if (composer == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::_startRemoteScreen - cannot get surfaceflinger");
        return false;
    }
    // The display is looked up anew at each start, because the active hardware composer id may
    // differ from the one an earlier session used.
    const int32_t activeHwcId = composer->getActiveHwcId();
    sp<IBinder> display = SurfaceComposerClient::getBuiltInDisplay(activeHwcId);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        "RemoteDesktopService::_startRemoteScreen activeHwcId: %d", activeHwcId);
    // The width and height must be real by now: the -1 that marks them unset would become
    // 4294967295 in the cast. The fourth argument is true for a shared-memory channel and false
    // for FB0.
    const status_t status = composer->startRemoteScreen(
            static_cast<uint32_t>(mWidth), static_cast<uint32_t>(mHeight),
            toPlatformPixelFormat(mFormat), mFdType != FD_TYPE_FB0, mConfig.composerFlag != 0,
            display, mHeap);
    if (status != OK) {
        __android_log_print(
                ANDROID_LOG_ERROR, LOG_TAG,
                "RemoteDesktopService::_startRemoteScreen - fail to startRemoteScreen.");
        return false;
    }
    return true;
}

// Registers whatever mListener holds, so setRemoteScreenListener stores the new listener and links
// to its death before calling this. The result becomes that method's own answer.
bool RemoteDesktopService::_setRemoteScreenListener() {
    sp<ISurfaceComposer> composer = ComposerService::getComposerService();
    if (composer == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::_setRemoteScreenListener - cannot get "
                            "surfaceflinger");
        return false;
    }
    if (composer->setRemoteScreenListener(mListener) != OK) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::_setRemoteScreenListener - fail to set "
                            "Listener.");
        return false;
    }
    return true;
}

// Runs under mLock from captureScreen, which has already checked that a session is running and
// written the audit entry. A false here therefore means that the composer was unavailable or
// refused, not that the session was missing.
bool RemoteDesktopService::_updateRemoteScreen(Region& region) {
    sp<ISurfaceComposer> composer = ComposerService::getComposerService();
    if (composer == nullptr) {
        __android_log_print(
                ANDROID_LOG_ERROR, LOG_TAG,
                "RemoteDesktopService::_updateRemoteScreen - cannot get surfaceflinger");
        return false;
    }
    if (composer->updateRemoteScreen(region) != OK) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::_updateRemoteScreen - fail to update remote "
                            "screen");
        return false;
    }
    return true;
}

// By the time this runs, clearRemoteScreenListener has already dropped mListener and its death
// link. A false return reports that the composer did not confirm the removal; it does not bring
// the service's own listener back.
bool RemoteDesktopService::_clearRemoteScreenListener() {
    sp<ISurfaceComposer> composer = ComposerService::getComposerService();
    if (composer == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::_clearRemoteScreenListener - cannot get "
                            "surfaceflinger");
        return false;
    }
    if (composer->clearRemoteScreenListener() != OK) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::_clearRemoteScreenListener - cannot clear "
                            "remotescreen listener");
        return false;
    }
    return true;
}

// Returns nothing because stopRemoteScreen resets the service's state whatever happens here;
// failures are just logged. It is called before that reset, while the heap and descriptor are
// still held, so the composer is told to stop before its buffer is let go.
void RemoteDesktopService::_stopRemoteScreen() {
    sp<ISurfaceComposer> composer = ComposerService::getComposerService();
    if (composer == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::_stopRemoteScreen - cannot get surfaceflinger");
        return;
    }
    if (composer->stopRemoteScreen() != OK) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::_stopRemoteScreen - fail to stop remote screen");
    }
}

}  // namespace android
