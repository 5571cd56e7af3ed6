// Per-thread binder state: who sent the transaction that this thread is serving.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace android {

class IPCThreadState {
  public:
    static IPCThreadState* self();

    // The sender of the transaction being served; the process itself outside a transaction.
    pid_t getCallingPid() const { return mCallingPid; }
    uid_t getCallingUid() const { return mCallingUid; }

    // Makes the process itself the caller until restoreCallingIdentity(token).
    int64_t clearCallingIdentity();
    void restoreCallingIdentity(int64_t token);

    // Transport side: the identity that the kernel (or the test's simulated process) vouches
    // for, set for the time that a transaction is served. Returns the previous identity.
    int64_t setCallingIdentity(pid_t pid, uid_t uid);

  private:
    IPCThreadState();

    pid_t mCallingPid;
    uid_t mCallingUid;
};

// Serves one transaction under the identity of its sender, and puts back what was there.
class ScopedCallingIdentity {
  public:
    ScopedCallingIdentity(pid_t pid, uid_t uid)
        : mToken(IPCThreadState::self()->setCallingIdentity(pid, uid)) {}
    ~ScopedCallingIdentity() { IPCThreadState::self()->restoreCallingIdentity(mToken); }
    ScopedCallingIdentity(const ScopedCallingIdentity&) = delete;
    ScopedCallingIdentity& operator=(const ScopedCallingIdentity&) = delete;

  private:
    int64_t mToken;
};

}  // namespace android
