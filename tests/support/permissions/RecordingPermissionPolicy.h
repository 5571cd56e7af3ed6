// The permission policy that tests install: it answers as the daemon's does and remembers every
// question, in order, so that a test can see what the gate asked. The daemon's own policy keeps
// no such record, so that it stays flat however long it runs.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <vector>

#include <binder/PermissionPolicy.h>

namespace android::test {

class RecordingPermissionPolicy : public PermissionPolicy {
  public:
    struct Question {
        String16 permission;
        int32_t pid;
        int32_t uid;
    };

    bool checkPermission(const String16& permission, int32_t pid, int32_t uid) override;

    std::vector<Question> questions() const;
    void clearQuestions();

    // Registers a new one as "permission" in this process's service manager.
    static sp<RecordingPermissionPolicy> install();

  private:
    mutable std::mutex mQuestionsLock;
    std::vector<Question> mQuestions;
};

}  // namespace android::test
