// A service of this process's service manager, looked up by name once and again only after the
// manager's table changed: the per-call lookups of the platform (the permission controller, the
// composer) cost neither a new name nor a map search on every call, as the device's libraries
// keep what they connected to, while a service that a host or test registers or takes away is
// seen at the next call. It holds the service weakly, so that it keeps nothing alive that the
// table let go.
#pragma once

#include <cstdint>
#include <mutex>

#include <binder/IBinder.h>
#include <utils/String16.h>

namespace android {

// Goes up with every addService and removeService.
uint64_t serviceTableGeneration();

class CachedService {
  public:
    explicit CachedService(const char* name) : mName(name) {}

    // The binder registered under the name now, or null.
    sp<IBinder> get();

  private:
    const String16 mName;
    std::mutex mLock;
    uint64_t mGeneration = 0;  // of the lookup that mBinder holds; 0 before the first
    wp<IBinder> mBinder;
};

}  // namespace android
