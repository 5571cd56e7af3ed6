// A permission controller that answers from a table of grants, for hosts and tests: which uid
// holds which permission. It keeps nothing of the questions it answers.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <set>

#include <binder/IPermissionController.h>
#include <binder/String16Compare.h>

namespace android {

class PermissionPolicy : public BnPermissionController {
  public:
    void grant(uid_t uid, const String16& permission);
    void revoke(uid_t uid, const String16& permission);
    void revokeAll();

    bool checkPermission(const String16& permission, int32_t pid, int32_t uid) override;

    // Registers policy as "permission" in this process's service manager.
    static sp<PermissionPolicy> install();

  private:
    mutable std::mutex mLock;
    std::map<uid_t, std::set<String16, String16Less>> mGrants;
};

}  // namespace android
