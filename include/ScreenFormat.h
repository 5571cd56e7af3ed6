// The service's pixel-format codes, and their mappings to and from the platform's formats.
#pragma once

namespace android {

enum ScreenFormat : int {
    SCREEN_FORMAT_UNKNOWN = 0,
    SCREEN_FORMAT_RGB_565 = 1,
    SCREEN_FORMAT_BGRA_8888 = 2,
    SCREEN_FORMAT_RGBA_8888 = 3,
};

// The platform pixel format that serves a format code; PIXEL_FORMAT_UNKNOWN for other codes.
int toPlatformPixelFormat(int code);
// The format code of a display's platform pixel format; SCREEN_FORMAT_UNKNOWN for the rest.
int fromDisplayPixelFormat(int value);

}  // namespace android
