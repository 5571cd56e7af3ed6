// Real child processes for the socket transport's tests. A peer is this test binary started
// again (fork and exec) in peer mode: a fresh process image, so that no thread or lock of the
// threaded gtest process is inherited, with credentials of its own that the kernel reports.
//
// The peer reports lines on descriptor 3 and reads commands on descriptor 4; every wait of
// the parent is bounded, and a peer still running when its Peer goes is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "OpenFds.h"

namespace android::test {

class Peer {
  public:
    static constexpr int kNoUidChange = -1;

    // Starts scenario with args; with uid set the peer switches to it (uid and gid) first.
    Peer(const std::string& scenario, const std::vector<std::string>& args, int uid = kNoUidChange);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t pid() const { return mPid; }
    // The next line the peer reported, without its newline; false at its end or after
    // timeoutMs.
    bool readLine(std::string* line, int timeoutMs = 20000);
    bool writeLine(const std::string& line);
    void kill(int signal);
    // The exit code, 128 + the signal that ended it, or -1 when it did not end in timeoutMs
    // (it is then killed).
    int wait(int timeoutMs = 60000);

  private:
    pid_t mPid = -1;
    android::base::unique_fd mReport;
    android::base::unique_fd mCommand;
    std::string mPending;
    bool mReaped = false;
};

// The peer's side, for the scenarios.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The parent's next command line; empty when the parent is gone.
std::string readCommand();

// Runs a peer scenario (argv after "--peer"); the result is the process's exit code.
int runPeer(int argc, char** argv);

// A fresh directory for one test's sockets, removed with what it holds when it goes. Its mode
// lets a peer under another uid reach the sockets.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool valid() const { return !mPath.empty(); }
    std::string path(const std::string& name) const { return mPath + "/" + name; }

  private:
    std::string mPath;
};

}  // namespace android::test
