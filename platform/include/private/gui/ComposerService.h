// Finds the composer.
#pragma once

#include <gui/ISurfaceComposer.h>

namespace android {

class ComposerService {
  public:
    // Looks "SurfaceFlinger" up in the service manager on every call; null when it is not
    // registered, so a composer that goes away is noticed at the next use.
    static sp<ISurfaceComposer> getComposerService();
};

}  // namespace android
