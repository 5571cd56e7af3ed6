// Who gets in on a published socket: a cap on the connections of each uid and on all of them
// (the host's own uid is held to its own cap only; each run of refusals is logged once, naming
// the peer), and the descriptor limit met without
// spinning: a reserve descriptor lets the clients waiting in the backlog be taken in and
// refused at once, and when even that fails the listener rests until the next sweep.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <mutex>

#include <android-base/unique_fd.h>

namespace android {

class Admission {
  public:
    static constexpr size_t kMaxConnections = 512;
    static constexpr size_t kMaxConnectionsPerUid = 64;

    enum class Accepted {
        CLIENT,  // *fd is a new client
        NONE,    // nobody waits now
        REST,    // out of descriptors with no reserve left: stop listening for a while
    };

    Admission();
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // Takes the next client waiting on listenFd (a non-blocking socket).
    Accepted accept(int listenFd, base::unique_fd* fd);
    // Counts a client in, or refuses it (false) when its uid or everybody is at the cap.
    bool join(pid_t pid, uid_t uid);
    void leave(uid_t uid);

  private:
    void reopenReserve();

    const uid_t mOwnUid;
    std::mutex mLock;
    base::unique_fd mReserve;
    bool mAtDescriptorLimit = false;
    size_t mOpen = 0;
    bool mRefusingAll = false;
    struct Uid {
        size_t open = 0;
        bool refusing = false;
    };
    std::map<uid_t, Uid> mUids;
};

}  // namespace android
