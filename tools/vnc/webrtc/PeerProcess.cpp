#include "vnc/webrtc/PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/ProgramFolder.h"

extern char** environ;

namespace rds {

namespace {

constexpr int kChildFd = 3;

std::string describe(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return std::string("was killed by ") +
               (name != nullptr ? std::string("SIG") + name : std::to_string(WTERMSIG(status)));
    }
    return "ended";
}

}  // namespace

std::unique_ptr<PeerProcess> PeerProcess::start(std::string* error) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("no socket pair for its media process: ") + std::strerror(errno);
        return nullptr;
    }
    android::base::unique_fd mine(pair[0]);
    android::base::unique_fd theirs(pair[1]);
    // dup2 onto itself would keep close-on-exec.
    if (theirs.get() == kChildFd) theirs.reset(fcntl(pair[1], F_DUPFD_CLOEXEC, kChildFd + 1));
    if (theirs.get() < 0 || fcntl(mine, F_SETFL, O_NONBLOCK) != 0) {
        *error = "no descriptors left for its media process";
        return nullptr;
    }
    const std::string path = programFolder() + RDS_WEBRTC_PEER_FROM_BIN;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kChildFd);
    // The bridge's listeners and its other peers' sockets are not all close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, kChildFd + 1);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        *error = "cannot run its media process " + path + ": " + std::strerror(failed);
        return nullptr;
    }
    return std::unique_ptr<PeerProcess>(new PeerProcess(pid, std::move(mine)));
}

PeerProcess::~PeerProcess() {
    stop();
}

std::string PeerProcess::stop() {
    if (mPid <= 0) return mEnded;
    mSocket.reset();
    int status = 0;
    pid_t got = 0;
    // Bounded: kExitTime in steps of 10 ms.
    for (int step = 0; step < int(kExitTime / std::chrono::milliseconds(10)); ++step) {
        got = waitpid(mPid, &status, WNOHANG);
        if (got < 0 && errno == EINTR) continue;
        if (got != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (got == 0) {
        kill(mPid, SIGKILL);
        do {
            got = waitpid(mPid, &status, 0);
        } while (got < 0 && errno == EINTR);
    }
    mEnded = got == mPid ? describe(status) : "ended";
    mPid = -1;
    return mEnded;
}

}  // namespace rds
