// Choosing the session's frame channel, and the shared frame buffer the composer writes into.
#define LOG_TAG "RemoteDesktopService"

#include <cstdint>

#include <RemoteDesktopService.h>
#include <binder/MemoryHeapBase.h>
#include <log/log.h>

namespace android {

namespace {

constexpr char kHeapName[] = "mdm-remote-screen";

// One frame's bytes, or false when the product does not fit the 32-bit size that a heap carries:
// a wrapped product would give the composer a smaller heap than the frame it writes into it.
bool frameBytes(int width, int height, int bytesPerPixel, int32_t* bytes) {
    if (width < 0 || height < 0 || bytesPerPixel < 0) return false;
    int32_t rowBytes;
    return !__builtin_mul_overflow(width, bytesPerPixel, &rowBytes) &&
           !__builtin_mul_overflow(rowBytes, height, bytes);
}

}  // namespace

bool RemoteDesktopService::initFrameBufInfo(int* fd, FDType* type) {
    if (mConfig.preferFB0) {
        int fbFd = getFB0_FD();
        if (fbFd >= 0) {
            *fd = fbFd;
            *type = FD_TYPE_FB0;
            return true;
        }
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService :: initFrameBufInfo() - FB0 not supported ");
        int heapFd = getSharedMem_FD();
        if (heapFd != -1) {
            *fd = mFd = heapFd;
            *type = mFdType = FD_TYPE_SHARED_MEMORY;
            return true;
        }
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService :: initFrameBufInfo() - Surface Flinger also do "
                            "not support Screen Capture");
    } else {
        int heapFd = getSharedMem_FD();
        if (heapFd != -1) {
            *fd = mFd = heapFd;
            *type = mFdType = FD_TYPE_SHARED_MEMORY;
            return true;
        }
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService :: initFrameBufInfo() - Surface Flinger do not "
                            "support Screen Capture");
        int fbFd = getFB0_FD();
        if (fbFd >= 0) {
            *fd = fbFd;
            *type = FD_TYPE_FB0;
            return true;
        }
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService :: initFrameBufInfo() - FB0 also not supported ");
    }
    *fd = -1;
    *type = FD_TYPE_NONE;
    return false;
}

int RemoteDesktopService::getSharedMem_FD() {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int format = SCREEN_FORMAT_UNKNOWN;
    PixelFormatDetail unused;
    if (!getSurfFlinger_ScreenInfo(&width, &height, &bytesPerPixel, &format, unused)) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "RemoteDesktopService::getSharedMem_FD() failed");
        return -1;
    }
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                        "RemoteDesktopService::getSharedMem_FD() : Buffer dimensions : w : h : "
                        "bpp = %d %d %d",
                        width, height, bytesPerPixel);
    int32_t size = 0;
    const bool fits = frameBytes(width, height, bytesPerPixel, &size);
    // Only one heap at a time: the earlier one goes before the new one is mapped.
    mHeap.clear();
    if (!fits) return -1;
    mHeap = new MemoryHeapBase(static_cast<size_t>(size), 0, kHeapName);
    return mHeap->getHeapID();
}

}  // namespace android
