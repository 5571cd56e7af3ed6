// The service manager of this process, and the permission check that goes through it.
#pragma once

#include <sys/types.h>

#include <vector>

#include <binder/IBinder.h>

namespace android {

class IServiceManager : public virtual RefBase {
  public:
    // Both answer at once, null when nothing is registered under name.
    virtual sp<IBinder> getService(const String16& name) const = 0;
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    virtual status_t addService(const String16& name, const sp<IBinder>& service) = 0;
    // Hosts and tests take a service away again (a composer that becomes unreachable).
    virtual status_t removeService(const String16& name) = 0;
    virtual std::vector<String16> listServices() const = 0;
};

sp<IServiceManager> defaultServiceManager();

// Asks the permission controller registered as "permission" whether the sender of the
// transaction being served holds permission. No controller means no.
bool checkCallingPermission(const String16& permission);
bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid);
bool checkPermission(const String16& permission, pid_t pid, uid_t uid);

}  // namespace android
