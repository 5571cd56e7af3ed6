#include <private/gui/ComposerService.h>

#include <binder/IServiceManager.h>
#include <remotedesktop/IRemoteDesktopClient.h>

namespace android {

IMPLEMENT_LOCAL_META_INTERFACE(SurfaceComposer, "android.ui.ISurfaceComposer")

sp<ISurfaceComposer> ComposerService::getComposerService() {
    return interface_cast<ISurfaceComposer>(
            defaultServiceManager()->checkService(String16("SurfaceFlinger")));
}

}  // namespace android
