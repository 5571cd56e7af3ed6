// coturn run from the example configuration in doc/coturn/ (credentials minted from a shared
// secret, which expire) with its port, addresses and secret made the test's own.
#pragma once

#include <string>
#include <vector>

#include "Processes.h"

namespace rds::e2e {

class SecretCoturn {
  public:
    // Relays on address; wrapper runs it (ip netns exec NS); port 0 picks a free loopback one.
    SecretCoturn(const RuntimeDir& dir, const std::vector<std::string>& wrapper,
                 const std::string& address, int port = 0);
    ~SecretCoturn();

    // Waits (20 s at most) until coturn says it has started.
    bool waitReady();
    int port() const { return mPort; }
    // "turn:ADDRESS:PORT?transport=tcp", as rdsvnc's --turn takes it.
    std::string url() const;
    // What rdsvnc's --turn-secret-file reads.
    std::string secretFile() const { return mDir.file("turn-secret"); }
    std::string log() const;

  private:
    const RuntimeDir& mDir;
    const std::string mAddress;
    int mPort;
    Child mChild;
};

}  // namespace rds::e2e
