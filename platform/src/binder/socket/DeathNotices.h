// The death notices of one ended connection: each proxy of the peer's objects tells its
// recipients. As binder does, they are delivered on a thread of the pool, once every call that
// the peer delivered before its end has been served, and never on the thread whose read or
// write found the end (that thread may hold what a recipient needs, as the composer's own
// thread does when its update to a frozen listener fails).
#pragma once

#include <vector>

#include <binder/BpBinder.h>

namespace android {

class DeathNotices {
  public:
    DeathNotices() = default;
    explicit DeathNotices(std::vector<sp<BpBinder>> proxies) : mProxies(std::move(proxies)) {}

    bool empty() const { return mProxies.empty(); }
    void deliver();

  private:
    std::vector<sp<BpBinder>> mProxies;
};

}  // namespace android
