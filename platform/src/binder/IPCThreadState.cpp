/*
 * Keeps a caller identity for each thread, which starts as the process's own pid and uid. Code
 * that must act as itself clears the identity, keeps the returned token and restores it afterwards
 * on the same thread.
 */
#include <binder/IPCThreadState.h>

#include <unistd.h>

namespace android {

namespace {
int64_t packIdentity(pid_t pid, uid_t uid) {
    // The uid takes the high 32 bits and the pid the low: uid 1000 and pid 42 give 4294967296042.
    // The pid goes through uint32_t so that a negative one cannot spread its sign into the uid.
    return int64_t((uint64_t(uint32_t(uid)) << 32) | uint32_t(pid));
}
}  // namespace

IPCThreadState::IPCThreadState() : mCallingPid(getpid()), mCallingUid(getuid()) {}

IPCThreadState* IPCThreadState::self() {
    thread_local IPCThreadState state;
    return &state;
}

int64_t IPCThreadState::clearCallingIdentity() {
    return setCallingIdentity(getpid(), getuid());
}

void IPCThreadState::restoreCallingIdentity(int64_t token) {
    mCallingPid = pid_t(uint32_t(uint64_t(token)));
    mCallingUid = uid_t(uint64_t(token) >> 32);
}

int64_t IPCThreadState::setCallingIdentity(pid_t pid, uid_t uid) {
    const int64_t previous = packIdentity(mCallingPid, mCallingUid);
    mCallingPid = pid;
    mCallingUid = uid;
    return previous;
}

}  // namespace android
