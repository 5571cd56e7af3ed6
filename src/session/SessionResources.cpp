#include "SessionResources.h"

#include <unistd.h>

#include <binder/IInterface.h>

namespace android {

void unlinkListenerDeath(const sp<IRemoteDesktopClient>& listener,
                         const wp<IBinder::DeathRecipient>& recipient) {
    if (listener == nullptr) return;
    // A listener whose process is already gone answers DEAD_OBJECT: its link went with it.
    IInterface::asBinder(listener)->unlinkToDeath(recipient);
}

void releaseFrameDescriptor(int* fd, FDType* type) {
    if (*type == FD_TYPE_FB0 && *fd >= 0) close(*fd);
    *fd = -1;
    *type = FD_TYPE_NONE;
}

}  // namespace android
