/*
 * Logs each permission question under a mutex, then leaves the answer to the base policy; tests
 * read a copy of the log or empty it.
 */
#include "RecordingPermissionPolicy.h"

#include <binder/IServiceManager.h>

namespace android::test {

bool RecordingPermissionPolicy::checkPermission(const String16& permission, int32_t pid,
                                                int32_t uid) {
    {
        // The scope ends before the base class is asked, so the lock is not held while it decides.
        std::lock_guard<std::mutex> lock(mQuestionsLock);
        mQuestions.push_back({permission, pid, uid});
    }
    return PermissionPolicy::checkPermission(permission, pid, uid);
}

std::vector<RecordingPermissionPolicy::Question> RecordingPermissionPolicy::questions() const {
    std::lock_guard<std::mutex> lock(mQuestionsLock);
    return mQuestions;
}

void RecordingPermissionPolicy::clearQuestions() {
    std::lock_guard<std::mutex> lock(mQuestionsLock);
    mQuestions.clear();
}

sp<RecordingPermissionPolicy> RecordingPermissionPolicy::install() {
    sp<RecordingPermissionPolicy> policy(new RecordingPermissionPolicy());
    defaultServiceManager()->addService(String16("permission"), policy);
    return policy;
}

}  // namespace android::test
