// Format codes, their platform pixel formats, and the channel layout handed to a session.
#define LOG_TAG "RemoteDesktopService"

#include <linux/fb.h>
#include <sys/ioctl.h>

#include <RemoteDesktopService.h>
#include <ScreenFormat.h>
#include <log/log.h>
#include <ui/PixelFormat.h>

namespace android {

int toPlatformPixelFormat(int code) {
    switch (code) {
        case SCREEN_FORMAT_RGB_565:
            return PIXEL_FORMAT_RGB_565;
        // BGRA exists only on the framebuffer; the composer serves a BGRA request as RGBA.
        case SCREEN_FORMAT_BGRA_8888:
        case SCREEN_FORMAT_RGBA_8888:
            return PIXEL_FORMAT_RGBA_8888;
        default:
            return PIXEL_FORMAT_UNKNOWN;
    }
}

// Not the inverse of toPlatformPixelFormat(): SCREEN_FORMAT_BGRA_8888 is never returned, and a
// panel format without a case becomes unknown.
int fromDisplayPixelFormat(int value) {
    switch (value) {
        // Frames on the composer path are RGBA whatever byte order the panel scans out.
        case PIXEL_FORMAT_RGBA_8888:
        case PIXEL_FORMAT_BGRA_8888:
            return SCREEN_FORMAT_RGBA_8888;
        case PIXEL_FORMAT_RGB_565:
            return SCREEN_FORMAT_RGB_565;
        default:
            return SCREEN_FORMAT_UNKNOWN;
    }
}

// On the framebuffer path the device is asked and format is ignored, so mFd must already be open.
// Otherwise format is compared with platform PIXEL_FORMAT values, which is why the composer path
// converts its code with toPlatformPixelFormat() first. A failed ioctl, or a format with no layout
// here, leaves detail as the caller passed it.
void RemoteDesktopService::getPixelFormatDetail(int format, PixelFormatDetail& detail) {
    if (mFdType == FD_TYPE_FB0) {
        // The device's own layout wins over whatever format was asked for.
        fb_var_screeninfo var{};
        if (ioctl(mFd, FBIOGET_VSCREENINFO, &var) < 0) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "Failed FBIOGET_VSCREENINFO");
            return;
        }
        // Bits to whole bytes: 32 gives 4, 16 gives 2.
        detail.bpp = static_cast<int32_t>(var.bits_per_pixel >> 3);
        detail.redOffset = static_cast<int32_t>(var.red.offset);
        detail.redLength = static_cast<int32_t>(var.red.length);
        detail.greenOffset = static_cast<int32_t>(var.green.offset);
        detail.greenLength = static_cast<int32_t>(var.green.length);
        detail.blueOffset = static_cast<int32_t>(var.blue.offset);
        detail.blueLength = static_cast<int32_t>(var.blue.length);
        detail.alphaOffset = static_cast<int32_t>(var.transp.offset);
        detail.alphaLength = static_cast<int32_t>(var.transp.length);
    } else if (format == PIXEL_FORMAT_RGBA_8888) {
        // Offsets count bits from the low end of the pixel value: red is in bits 0 to 7 and alpha
        // in 24 to 31, which in little-endian memory is the byte order R, G, B, A.
        detail = PixelFormatDetail{4, 0, 8, 8, 8, 16, 8, 24, 8};
    } else if (format == PIXEL_FORMAT_RGB_565) {
        // Red takes bits 11 to 15, green 5 to 10 and blue 0 to 4; 5 + 6 + 5 fills all 16 bits, so
        // alpha has length 0.
        detail = PixelFormatDetail{2, 11, 5, 5, 6, 0, 5, 0, 0};
    }
    // Also reached when no layout matched; the values logged are then the ones detail already
    // held.
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        "RemoteDesktopService::getPixelFormatDetail() - bpp = %d red offset = %d, "
                        "red length = %d, green offset = %d green length = %d , blue offset = %d "
                        "blue length = %d, alpha offset = %d alpha length = %d",
                        detail.bpp, detail.redOffset, detail.redLength, detail.greenOffset,
                        detail.greenLength, detail.blueOffset, detail.blueLength,
                        detail.alphaOffset, detail.alphaLength);
}

// Tells whether a requested format can be served on the composer path. The argument is both input
// and output: BGRA is replaced by the RGBA code that stands in for it, and on false it is left
// alone, whereupon getSurfFlinger_ScreenInfo() falls back to the display's own format.
bool RemoteDesktopService::change2FinalSupportedFormat(int& format) {
    switch (format) {
        case SCREEN_FORMAT_RGB_565:
        case SCREEN_FORMAT_RGBA_8888:
            return true;
        case SCREEN_FORMAT_BGRA_8888:
            format = SCREEN_FORMAT_RGBA_8888;
            return true;
        default:
            return false;
    }
}

}  // namespace android
