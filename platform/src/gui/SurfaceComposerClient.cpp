/*
 * Passes display queries on to the composer, asking ComposerService for it on each call instead of
 * keeping a reference; without a composer, callers get a null token or NAME_NOT_FOUND, with info
 * untouched.
 */
#include <gui/SurfaceComposerClient.h>

#include <private/gui/ComposerService.h>

namespace android {

sp<IBinder> SurfaceComposerClient::getBuiltInDisplay(int32_t id) {
    sp<ISurfaceComposer> composer = ComposerService::getComposerService();
    return composer != nullptr ? composer->getBuiltInDisplay(id) : nullptr;
}

status_t SurfaceComposerClient::getDisplayInfo(const sp<IBinder>& display, DisplayInfo* info) {
    sp<ISurfaceComposer> composer = ComposerService::getComposerService();
    if (composer == nullptr) return NAME_NOT_FOUND;
    return composer->getDisplayInfo(display, info);
}

}  // namespace android
