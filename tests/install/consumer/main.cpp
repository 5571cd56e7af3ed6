// Makes the service as a hosting process does, asks it for the display and names the interface
// it serves. With no composer in this process the service knows no display yet: all zeros.
#include <RemoteDesktopService.h>
#include <remotedesktop/IRemoteDesktopService.h>
#include <utils/String8.h>

#include <cstdio>

int main() {
    using namespace android;
    sp<RemoteDesktopService> service = new RemoteDesktopService();
    int width = -1, height = -1, bytesPerPixel = -1, format = -1;
    service->getDefaultScreenInfo(&width, &height, &bytesPerPixel, &format);
    std::printf("%s: %d x %d, %d bytes per pixel, format %d\n",
                String8(IRemoteDesktopService::descriptor).string(), width, height, bytesPerPixel,
                format);
    const bool noDisplay =
            width == 0 && height == 0 && bytesPerPixel == 0 && format == SCREEN_FORMAT_UNKNOWN;
    return noDisplay ? 0 : 1;
}
