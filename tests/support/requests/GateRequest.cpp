/*
 * Fills a parcel with the smallest arguments for a given transaction code, mostly zeros and a null
 * listener. Codes that take no arguments get the interface token alone, and codes outside the
 * service's range leave the parcel untouched.
 */
#include "GateRequest.h"

#include <remotedesktop/IRemoteDesktopService.h>
#include <ui/Region.h>

namespace android::test {

void writeGateRequest(uint32_t code, Parcel* data) {
    // The token goes in before any argument, because a parcel is read back in the order it was
    // written.
    if (code >= IRemoteDesktopService::GET_DEFAULT_SCREEN_INFO &&
        code <= IRemoteDesktopService::STOP_REMOTE_SCREEN) {
        data->writeInterfaceToken(IRemoteDesktopService::descriptor);
    }
    switch (code) {
        case IRemoteDesktopService::START_REMOTE_SCREEN:
            // Preferred width, height and format, then the two flags.
            for (int i = 0; i < 5; ++i) data->writeInt32(0);
            break;
        case IRemoteDesktopService::SET_REMOTE_SCREEN_LISTENER:
            data->writeStrongBinder(nullptr);
            break;
        case IRemoteDesktopService::CAPTURE_SCREEN:
            Region(Rect(0, 0, 16, 16)).writeToParcel(data);
            break;
        default:
            break;
    }
}

}  // namespace android::test
