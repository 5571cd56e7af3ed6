/*
 * Takes clients from a listening socket and keeps count of them. A client passes through accept
 * first and join second; each join that returns true needs one leave with the same uid, or its
 * place stays taken. One lock guards the reserve, the counts and the flags that keep a run of
 * refusals to one log line.
 */
#include "Admission.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <log/log.h>

namespace android {

namespace {

constexpr const char* kTag = "binder";

}  // namespace

Admission::Admission() : mOwnUid(getuid()) {
    reopenReserve();
}

void Admission::reopenReserve() {
    if (!mReserve.ok()) mReserve.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

Admission::Accepted Admission::accept(int listenFd, base::unique_fd* fd) {
    // One accept at a time: a descriptor that the reserve frees is for the client to refuse,
    // not for another thread's accept.
    std::lock_guard<std::mutex> lock(mLock);
    for (;;) {
        fd->reset(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (fd->ok()) {
            mAtDescriptorLimit = false;
            reopenReserve();
            return Accepted::CLIENT;
        }
        // Interrupted, or the client left before it was taken: the next one may still be waiting.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EMFILE && errno != ENFILE) return Accepted::NONE;
        const int error = errno;
        if (!mAtDescriptorLimit) {
            mAtDescriptorLimit = true;
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "at the descriptor limit (%s): refusing new connections until "
                                "descriptors are free",
                                strerror(error));
        }
        if (!mReserve.ok()) return Accepted::REST;
        // The reserve makes room for one client, which learns at once that it is refused.
        mReserve.reset();
        base::unique_fd refused(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        // Saved now, as the close and the open below may change errno.
        const int acceptError = refused.ok() ? 0 : errno;
        // Closed before the reserve is reopened, which needs the descriptor this frees.
        refused.reset();
        reopenReserve();
        // After a refusal the loop goes on to the next waiting client, until the backlog is empty
        // or an accept fails otherwise.
        if (acceptError != 0) return acceptError == EAGAIN ? Accepted::NONE : Accepted::REST;
    }
}

bool Admission::join(pid_t pid, uid_t uid) {
    std::lock_guard<std::mutex> lock(mLock);
    Uid& entry = mUids[uid];
    // Many uids together could otherwise lock out the host's own.
    if (mOpen >= kMaxConnections && uid != mOwnUid) {
        if (!mRefusingAll) {
            mRefusingAll = true;
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "refusing a connection from pid=%d uid=%d: %zu connections are "
                                "open, the most allowed",
                                int(pid), int(uid), mOpen);
        }
        // Drops the entry that the lookup above just made, so that refused uids do not pile up in
        // the map.
        if (entry.open == 0) mUids.erase(uid);
        return false;
    }
    if (entry.open >= kMaxConnectionsPerUid) {
        if (!entry.refusing) {
            entry.refusing = true;
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "refusing a connection from pid=%d uid=%d: %zu connections of "
                                "uid %d are open, the most allowed",
                                int(pid), int(uid), entry.open, int(uid));
        }
        return false;
    }
    ++entry.open;
    ++mOpen;
    return true;
}

void Admission::leave(uid_t uid) {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mUids.find(uid);
    // A uid with no connection is ignored, which keeps mOpen from wrapping below zero.
    if (it == mUids.end()) return;
    --mOpen;
    // A place is free again, so the next run of refusals is logged anew.
    mRefusingAll = false;
    if (--it->second.open == 0) {
        mUids.erase(it);
    } else {
        it->second.refusing = false;
    }
}

}  // namespace android
