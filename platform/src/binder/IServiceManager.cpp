/*
 * A name table of services within this process, and the permission checks built on it. Each change
 * to the table raises a generation counter, which lets a CachedService skip the map search while
 * the number stays the same. A permission check finds the controller through such a cache and asks
 * it about a pid and uid, which the calling-permission variants take from the current thread's
 * binder identity.
 */
#include <binder/IServiceManager.h>

#include <atomic>
#include <map>
#include <mutex>

#include <binder/IPCThreadState.h>
#include <binder/IPermissionController.h>

#include "binder/CachedService.h"
#include "binder/String16Compare.h"

namespace android {

namespace {

// Starts at 1, so that a cache that never looked holds a generation no table had.
std::atomic<uint64_t> gGeneration{1};

// The service manager of this process: a name table, answered at once.
class LocalServiceManager : public IServiceManager {
  public:
    // Does not wait for a service to appear: an unknown name gives null at once.
    sp<IBinder> getService(const String16& name) const override { return checkService(name); }

    sp<IBinder> checkService(const String16& name) const override {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mServices.find(name);
        return it != mServices.end() ? it->second : nullptr;
    }

    status_t addService(const String16& name, const sp<IBinder>& service) override {
        if (service == nullptr) return BAD_VALUE;
        std::lock_guard<std::mutex> lock(mLock);
        mServices[name] = service;
        // Raised while the table is still locked, so a lookup made after seeing the new number
        // finds the new entry.
        gGeneration.fetch_add(1);
        return OK;
    }

    status_t removeService(const String16& name) override {
        // Declared outside the locked block so that the last reference may go after the mutex is
        // released; a service's destructor can then use the manager without deadlock.
        sp<IBinder> removed;
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto it = mServices.find(name);
            if (it == mServices.end()) return NAME_NOT_FOUND;
            removed = it->second;
            mServices.erase(it);
            gGeneration.fetch_add(1);
        }
        return OK;
    }

    std::vector<String16> listServices() const override {
        std::lock_guard<std::mutex> lock(mLock);
        std::vector<String16> names;
        for (const auto& entry : mServices) names.push_back(entry.first);
        return names;
    }

  private:
    mutable std::mutex mLock;
    std::map<String16, sp<IBinder>, String16Less> mServices;
};

}  // namespace

uint64_t serviceTableGeneration() {
    return gGeneration.load();
}

sp<IBinder> CachedService::get() {
    // Read before the lookup: a change that comes during it makes the next call look again.
    const uint64_t generation = serviceTableGeneration();
    std::lock_guard<std::mutex> lock(mLock);
    // The cache starts at 0 and the table at 1, so the first call searches. If the name is
    // missing, null is remembered for generation 1 and returned without a search until an
    // addService makes it 2.
    if (generation == mGeneration) {
        sp<IBinder> binder = mBinder.promote();
        // A remembered null is a valid answer, but a binder that no longer promotes is not: it may
        // have been removed after the generation was read above, so the table is asked again.
        if (binder != nullptr || mBinder == nullptr) return binder;
    }
    sp<IBinder> binder = defaultServiceManager()->checkService(mName);
    mBinder = binder;
    // Stores the number read before the search, not the current one. If the table went from 5 to 6
    // meanwhile, 5 is kept and the next call searches again.
    mGeneration = generation;
    return binder;
}

sp<IServiceManager> defaultServiceManager() {
    static const sp<IServiceManager> manager(new LocalServiceManager());
    return manager;
}

bool checkPermission(const String16& permission, pid_t pid, uid_t uid) {
    // Never destroyed: a check may come from another static's destructor at exit.
    static CachedService* const permissionService = new CachedService("permission");
    sp<IPermissionController> controller =
            interface_cast<IPermissionController>(permissionService->get());
    // With no controller registered, every permission is denied.
    if (controller == nullptr) return false;
    return controller->checkPermission(permission, int32_t(pid), int32_t(uid));
}

bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid) {
    IPCThreadState* ipc = IPCThreadState::self();
    const pid_t pid = ipc->getCallingPid();
    const uid_t uid = ipc->getCallingUid();
    // The identity is written out whether or not the permission is granted, so a caller can name
    // whom it refused.
    if (outPid != nullptr) *outPid = int32_t(pid);
    if (outUid != nullptr) *outUid = int32_t(uid);
    return checkPermission(permission, pid, uid);
}

bool checkCallingPermission(const String16& permission) {
    return checkCallingPermission(permission, nullptr, nullptr);
}

}  // namespace android
