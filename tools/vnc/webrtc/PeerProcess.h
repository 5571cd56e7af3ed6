// A WebRTC peer's media process, rdsvnc-webrtc-peer, as the bridge starts, talks to and reaps
// it. The ICE agent and webrtcbin run there, so that an abort inside them (libnice asserts on
// what a page can send) ends that peer only, and a peer's TURN connections and descriptors go
// when its process does.
//
// The program lies in the programs' private folder, found from the running bridge (a moved
// prefix or a build tree runs its own); it gets one end of a socket pair as its descriptor 3 and
// no other descriptor beyond 0-2, a process group of its own (a terminal's ^C reaches the bridge,
// which ends its peers in order), and ends when the bridge's end closes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include <android-base/unique_fd.h>

namespace rds {

class PeerProcess {
  public:
    // How long a process has to end once its socket has closed: its pipeline goes to NULL
    // first, which releases its TURN allocations on the relay.
    static constexpr std::chrono::seconds kExitTime{5};

    // Null with *error when the program cannot be started.
    static std::unique_ptr<PeerProcess> start(std::string* error);
    // Ends the process if stop() has not.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The bridge's end, non-blocking.
    int fd() const { return mSocket.get(); }
    pid_t pid() const { return mPid; }
    // Closes the bridge's end, waits kExitTime for the process to end, kills it after that, and
    // says how it ended ("exited with status 1", "was killed by SIGABRT"). Safe to repeat.
    std::string stop();

  private:
    PeerProcess(pid_t pid, android::base::unique_fd socket)
        : mPid(pid), mSocket(std::move(socket)) {}

    pid_t mPid;
    android::base::unique_fd mSocket;
    std::string mEnded;
};

}  // namespace rds
