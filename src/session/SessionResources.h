// What a session holds beyond plain values: the listener's death link and the framebuffer
// descriptor. Both must be let go explicitly when the service stops holding them.
#pragma once

#include <binder/IBinder.h>
#include <remotedesktop/IRemoteDesktopClient.h>
#include <remotedesktop/RemoteDesktopTypes.h>

namespace android {

// Removes the death link that setRemoteScreenListener made, so that a listener the service no
// longer holds cannot stop a later session by dying. A null listener has no link.
void unlinkListenerDeath(const sp<IRemoteDesktopClient>& listener,
                         const wp<IBinder::DeathRecipient>& recipient);

// Forgets the frame descriptor, closing it when it is a framebuffer descriptor: the service owns
// that one (its binder caller received a duplicate), while a shared-memory descriptor stays the
// heap's. Leaves -1 and FD_TYPE_NONE behind.
void releaseFrameDescriptor(int* fd, FDType* type);

}  // namespace android
