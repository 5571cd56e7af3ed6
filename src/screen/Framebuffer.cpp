// The framebuffer device as a frame channel: opening it and decoding its screen information.
#define LOG_TAG "RemoteDesktopService"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>

#include <RemoteDesktopService.h>
#include <log/log.h>

namespace android {

namespace {

constexpr const char* kFramebufferPath = "/dev/graphics/fb0";

// Only the channel offsets identify a layout; lengths and alpha vary between panels of one kind.
int decodeFormat(const fb_var_screeninfo& var) {
    if (var.bits_per_pixel == 32 && var.red.offset == 16 && var.green.offset == 8 &&
        var.blue.offset == 0) {
        return SCREEN_FORMAT_BGRA_8888;
    }
    if (var.bits_per_pixel == 16 && var.red.offset == 11 && var.green.offset == 5 &&
        var.blue.offset == 0) {
        return SCREEN_FORMAT_RGB_565;
    }
    return SCREEN_FORMAT_UNKNOWN;
}

}  // namespace

int RemoteDesktopService::getFB0_FD() {
    // The descriptor outlives this call: it becomes the session's frame descriptor.
    int fd = open(kFramebufferPath, O_RDONLY);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "Cannot open framebuffer, check permission");
        return -1;
    }
    return fd;
}

bool RemoteDesktopService::getFB0_ScreenInfo(int* width, int* height, int* bytesPerPixel,
                                             int* format, PixelFormatDetail& /*detail*/) {
    fb_var_screeninfo var{};
    if (ioctl(mFd, FBIOGET_VSCREENINFO, &var) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "Failed FBIOGET_VSCREENINFO");
        return false;
    }
    *width = static_cast<int>(var.xres);
    *height = static_cast<int>(var.yres);
    *bytesPerPixel = static_cast<int>(var.bits_per_pixel >> 3);
    int code = decodeFormat(var);
    *format = code;
    // The layout goes to the session's own record; session start copies it to the caller.
    getPixelFormatDetail(code, mPixelFormatDetail);
    return true;
}

}  // namespace android
