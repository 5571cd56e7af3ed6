// What the tests that run in network namespaces of their own share: the shell steps that build
// and remove the namespaces, the processes' output files, and coturn as the relay between them.
#pragma once

#include <string>
#include <vector>

#include "Processes.h"

namespace rds::e2e {

// Runs command in the shell with its output dropped; true when it exits 0.
bool sh(const std::string& command);
// Runs steps in order; at the first that fails, adds a failure naming it and returns false.
bool runSteps(const std::vector<std::string>& steps);

// NAME.out and NAME.err in dir.
Child::Options outputs(const RuntimeDir& dir, const std::string& name);

// coturn relaying on address, port 3478, with no TLS, run by wrapper (ip netns exec NS); one
// long-term credential, user "rds" with the password in passwordFile(). Stopped when it goes.
class Coturn {
  public:
    Coturn(const RuntimeDir& dir, const std::vector<std::string>& wrapper,
           const std::string& address);
    ~Coturn();

    // Waits (20 s at most) until coturn says it has started.
    bool waitReady();
    std::string passwordFile() const { return mDir.file("turn-password"); }
    std::string log() const;

  private:
    const RuntimeDir& mDir;
    Child mChild;
};

}  // namespace rds::e2e
