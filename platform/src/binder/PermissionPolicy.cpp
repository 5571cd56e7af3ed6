/*
 * Keeps a table of the permission names granted to each uid and answers checks from it, with one
 * lock around every access. Names are matched by full length and content. install registers the
 * policy as a service and returns the same object, so later grants and revocations take effect on
 * the next check.
 */
#include <binder/PermissionPolicy.h>

#include <binder/IServiceManager.h>

#include "binder/String16Compare.h"

namespace android {

void PermissionPolicy::grant(uid_t uid, const String16& permission) {
    std::lock_guard<std::mutex> lock(mLock);
    mGrants[uid].emplace(viewOf(permission));
}

void PermissionPolicy::revoke(uid_t uid, const String16& permission) {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mGrants.find(uid);
    if (it != mGrants.end()) it->second.erase(std::u16string(viewOf(permission)));
}

void PermissionPolicy::revokeAll() {
    std::lock_guard<std::mutex> lock(mLock);
    mGrants.clear();
}

bool PermissionPolicy::checkPermission(const String16& permission, int32_t, int32_t uid) {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mGrants.find(uid_t(uid));
    // A find, not operator[], so that asking about an unknown uid adds no entry.
    return it != mGrants.end() && it->second.count(std::u16string(viewOf(permission))) > 0;
}

sp<PermissionPolicy> PermissionPolicy::install() {
    sp<PermissionPolicy> policy(new PermissionPolicy());
    defaultServiceManager()->addService(String16("permission"), policy);
    return policy;
}

}  // namespace android
