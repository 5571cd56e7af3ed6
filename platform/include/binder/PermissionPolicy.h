// A permission controller that answers from a table of grants, for hosts and tests: which uid
// holds which permission. It keeps nothing of the questions it answers.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include <binder/IPermissionController.h>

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
    // By length and content: libutils' own String16 order stops at an embedded NUL.
    std::map<uid_t, std::set<std::u16string>> mGrants;
};

}  // namespace android
