// What the bridge grants a peer it does not know yet, by its address. Connections that have not
// authenticated (still being looked at, or in the RFB handshake) share a budget of their own,
// with a smaller share for each address, so that strangers neither crowd out a viewer who knows
// the password nor keep the page from being served. Wrong passwords from one address are
// answered late, and after too many of them within a window the address is refused for a while,
// as fail2ban does.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace rds {

struct PeerLimitSettings {
    // Connections not yet authenticated, from everyone and from one address: room for a
    // browser's parallel requests and a few viewers from one machine, or from many behind one
    // NAT.
    int total = 512;
    int perAddress = 32;
    int maxFailures = 5;  // wrong passwords within the ban time before refusing; 0: never
    std::chrono::seconds ban{600};
    std::chrono::milliseconds failureDelay{1000};  // before a wrong password is answered
};

// A peer is one IPv4 address or one IPv6 /64, each given as a numeric host.
class PeerLimits {
  public:
    using Clock = std::chrono::steady_clock;

    explicit PeerLimits(const PeerLimitSettings& settings) : mSettings(settings) {}

    // Takes a place for a new connection from address; false when the address or everyone has
    // used up the budget, logged once for a run of refusals.
    bool enter(const std::string& address);
    void leave(const std::string& address);

    // Whether the address is refused for now after too many wrong passwords.
    bool banned(const std::string& address);
    // Counts a wrong password; returns how long to wait before answering it.
    std::chrono::milliseconds failed(const std::string& address);
    void succeeded(const std::string& address);

    // What the limits count a host as: itself, or its /64 ("2001:db8::/64").
    static std::string peerOf(const std::string& host);

  private:
    struct Failures {
        int count = 0;
        Clock::time_point first;
        Clock::time_point bannedUntil;
    };
    // Forgets failures whose window and ban are over; under mLock.
    void prune(Clock::time_point now);

    struct Place {
        int count = 0;
        bool logged = false;  // its refusals
    };

    const PeerLimitSettings mSettings;
    std::mutex mLock;
    std::map<std::string, Place> mPlaces;
    int mTotal = 0;
    bool mFullLogged = false;
    std::map<std::string, Failures> mFailures;
};

}  // namespace rds
