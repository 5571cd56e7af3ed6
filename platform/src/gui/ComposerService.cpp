#include <private/gui/ComposerService.h>

#include <remotedesktop/IRemoteDesktopClient.h>

#include "binder/CachedService.h"

namespace android {

IMPLEMENT_LOCAL_META_INTERFACE(SurfaceComposer, "android.ui.ISurfaceComposer")

sp<ISurfaceComposer> ComposerService::getComposerService() {
    // Never destroyed: a lookup may come from another static's destructor at exit.
    static CachedService* const composerService = new CachedService("SurfaceFlinger");
    return interface_cast<ISurfaceComposer>(composerService->get());
}

}  // namespace android
