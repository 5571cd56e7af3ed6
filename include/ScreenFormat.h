// The service's pixel-format codes, and their mappings to and from the platform's formats. The
// codes are the interface's, as they travel in its requests and replies.
#pragma once

#include <remotedesktop/RemoteDesktopTypes.h>

namespace android {

// The platform pixel format that serves a format code; PIXEL_FORMAT_UNKNOWN for other codes.
int toPlatformPixelFormat(int code);
// The format code of a display's platform pixel format; SCREEN_FORMAT_UNKNOWN for the rest.
int fromDisplayPixelFormat(int value);

}  // namespace android
