// Static helpers that reach the composer on behalf of its clients.
#pragma once

#include <binder/IBinder.h>
#include <ui/DisplayInfo.h>

namespace android {

class SurfaceComposerClient {
  public:
    // The token of built-in display id; null when there is no composer or no such display.
    static sp<IBinder> getBuiltInDisplay(int32_t id);
    // Fills info for display; NAME_NOT_FOUND when there is no composer.
    static status_t getDisplayInfo(const sp<IBinder>& display, DisplayInfo* info);
};

}  // namespace android
