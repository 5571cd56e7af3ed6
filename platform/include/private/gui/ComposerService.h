// Finds the composer.
#pragma once

#include <gui/ISurfaceComposer.h>

namespace android {

class ComposerService {
  public:
    // The service registered as "SurfaceFlinger", or null. The lookup is kept, and made again
    // only after the service manager's table changed, so a composer that is registered,
    // replaced or taken away is seen at the next call.
    static sp<ISurfaceComposer> getComposerService();
};

}  // namespace android
