// The display's geometry as the composer reports it: the panel probe and the session geometry
// on the shared-memory path.
#define LOG_TAG "RemoteDesktopService"

#include <RemoteDesktopService.h>
#include <ScreenFormat.h>
#include <gui/SurfaceComposerClient.h>
#include <log/log.h>
#include <private/gui/ComposerService.h>
#include <ui/DisplayInfo.h>
#include <ui/PixelFormat.h>

namespace android {

namespace {

// 90 and 270 degrees, and any value the composer might add beyond 270, swap the axes.
bool isRotated(uint8_t orientation) {
    return (orientation & ~DISPLAY_ORIENTATION_180) != 0;
}

// A preferred extent counts only from 1 up to the display's; compared unsigned so that a
// negative request (-1 means "no preference") falls out as too large.
bool fits(int preferred, uint32_t extent) {
    return preferred != 0 && static_cast<uint32_t>(preferred) <= extent;
}

}  // namespace

void RemoteDesktopService::initHardwareScreenInfo() {
    DisplayInfo info;
    sp<ISurfaceComposer> composer = ComposerService::getComposerService();
    if (composer == nullptr) {
        __android_log_print(
                ANDROID_LOG_ERROR, LOG_TAG,
                "RemoteDesktopService::initHardwareScreenInfo() failed to get reference to "
                "SurfaceComposer");
        return;
    }
    int32_t activeHwcId = composer->getActiveHwcId();
    sp<IBinder> display = SurfaceComposerClient::getBuiltInDisplay(activeHwcId);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        "RemoteDesktopService::initHardwareScreenInfo() activeHwcId: %d",
                        activeHwcId);
    status_t status = SurfaceComposerClient::getDisplayInfo(display, &info);
    if (status != OK) {
        __android_log_print(
                ANDROID_LOG_ERROR, LOG_TAG,
                "RemoteDesktopService::initHardwareScreenInfo() failed to read display info : %d",
                status);
        return;
    }
    // The standard record lacks the live orientation and the pixel format; the extension fills
    // them in. A failure leaves the standard values, which are still the best we have.
    composer->updateDisplayInfo(&info);

    if (isRotated(info.orientation)) {
        mHwRotated = true;
        mHwWidth = static_cast<int>(info.h);
        mHwHeight = static_cast<int>(info.w);
    } else {
        mHwRotated = false;
        mHwWidth = static_cast<int>(info.w);
        mHwHeight = static_cast<int>(info.h);
    }
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        "RemoteDesktopService::initHardwareScreenInfo() w = %d, h = %d format = %d",
                        static_cast<int>(info.w), static_cast<int>(info.h), info.pixelFormat);
    mHwFormat = fromDisplayPixelFormat(info.pixelFormat);
    mHwBytesPerPixel = static_cast<int>(bytesPerPixel(toPlatformPixelFormat(mHwFormat)));
}

void RemoteDesktopService::getDefaultScreenInfo(int* width, int* height, int* bytesPerPixel,
                                                int* format) {
    pthread_mutex_lock(&mLock);
    // A failed probe leaves the last good values, which are handed out all the same.
    initHardwareScreenInfo();
    *width = mHwWidth;
    *height = mHwHeight;
    *bytesPerPixel = mHwBytesPerPixel;
    *format = mHwFormat;
    pthread_mutex_unlock(&mLock);
}

bool RemoteDesktopService::getSurfFlinger_ScreenInfo(int* width, int* height, int* bytesPerPixel,
                                                     int* format, PixelFormatDetail& /*detail*/) {
    DisplayInfo info;
    sp<ISurfaceComposer> composer = ComposerService::getComposerService();
    if (composer == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::getSurfFlinger_ScreenInfo() failed to get "
                            "surfaceComposer");
        return false;
    }
    int32_t activeHwcId = composer->getActiveHwcId();
    sp<IBinder> display = SurfaceComposerClient::getBuiltInDisplay(activeHwcId);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        "RemoteDesktopService::getSurfFlinger_ScreenInfo() activeHwcId: %d",
                        activeHwcId);
    status_t status = SurfaceComposerClient::getDisplayInfo(display, &info);
    if (status != OK) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::getSurfFlinger_ScreenInfo() failed to read "
                            "display info : %d",
                            status);
        return false;
    }
    // Reported at ERROR whatever the status, so that field logs filtered to errors still show
    // which display record a session was sized from.
    status = composer->updateDisplayInfo(&info);
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                        "RemoteDesktopService::getSurfFlinger_ScreenInfo() updated from "
                        "surfaceComposer %d",
                        status);
    __android_log_print(
            ANDROID_LOG_INFO, LOG_TAG,
            "RemoteDesktopService::getSurfFlinger_ScreenInfo() w = %d, h = %d format = %d",
            static_cast<int>(info.w), static_cast<int>(info.h), info.pixelFormat);

    // The display's own axes: session start has already swapped the preference on a rotated
    // panel. Width and height go as a pair, never one preferred and one the display's.
    if (fits(mPrefW, info.w) && fits(mPrefH, info.h)) {
        mWidth = *width = mPrefW;
        mHeight = *height = mPrefH;
    } else {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                            "RemoteDesktopService::getSurfFlinger_ScreenInfo() : Unable to set "
                            "preferred height/width. Reverting to default");
        mWidth = *width = static_cast<int>(info.w);
        mHeight = *height = static_cast<int>(info.h);
    }

    // A usable preference wins over the display's format; it is rewritten in place so the
    // session keeps asking for what the composer actually serves.
    int code = change2FinalSupportedFormat(mPrefFormat) ? mPrefFormat
                                                        : fromDisplayPixelFormat(info.pixelFormat);
    *format = code;
    *bytesPerPixel = static_cast<int>(android::bytesPerPixel(toPlatformPixelFormat(code)));
    getPixelFormatDetail(toPlatformPixelFormat(code), mPixelFormatDetail);
    return true;
}

}  // namespace android
