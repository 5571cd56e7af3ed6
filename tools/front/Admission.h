// Who may be a stranger to the bridge, and for how long: every connection that has not
// authenticated yet, whatever it speaks (a VNC viewer at its handshake, a request being read, a
// TLS handshake, a WebSocket for noVNC or WebRTC signaling), and each WebRTC session that a
// broker relays, holds one place here until it authenticates or goes.
//
// Places. There are `total` of them, at most `perAddress` for one source (an IPv4 address, an
// IPv6 /64, or a broker's operator) and `perNetwork` for one network around it (an IPv4 /24, an
// IPv6 /48: what one home or one hosting customer is given). When every place is taken, a
// newcomer is not simply refused, or a flood from a few networks would keep out everyone else:
// the stranger that has gone longest without progress in the most crowded network is ended for
// it. A newcomer from that very network (or one as crowded) is refused instead, so that a flood
// only ever takes places from itself, and a viewer from a network of its own keeps its place
// whatever the flood's size. sshd's MaxStartups drops newcomers at random once crowded, which
// keeps out the right viewer with the flood's own odds; ending the oldest idle stranger of the
// crowd does not.
//
// Guesses. A password's response is judged here when it arrives, under one lock with the count
// of wrong ones: after maxFailures wrong ones within the ban time the source is refused for that
// long, and a response that arrives after that is refused unjudged, however many connections
// got their challenge before the ban. Each wrong one is answered late.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace rds {

struct PeerLimitSettings {
    // Room for a browser's parallel requests and a few viewers from one machine, or from many
    // behind one NAT, and for a few such networks filling every place.
    int total = 512;
    int perAddress = 32;
    int perNetwork = 128;
    int maxFailures = 5;  // wrong passwords within the ban time before refusing; 0: never
    std::chrono::seconds ban{600};
    std::chrono::milliseconds failureDelay{1000};  // before a wrong password is answered
};

class Admission {
  public:
    using Clock = std::chrono::steady_clock;
    // One stranger's place; 0 is none.
    using Ticket = uint64_t;
    enum class Verdict { kAccepted, kWrong, kBanned };

    // Ends the stranger of a ticket whose place another has taken. Called outside the
    // admission's lock, by the thread of the newcomer, maybe as the stranger ends on its own:
    // it finds the connection by its ticket, which is never used again, and may find none.
    using Evict = std::function<void(Ticket ticket)>;

    Admission(const PeerLimitSettings& settings, Evict evict)
        : mSettings(settings), mEvict(std::move(evict)) {}

    // A place for a new stranger from address (a numeric host, or a name such as a broker's
    // operator), or 0 when it is refused.
    Ticket enter(const std::string& address, Clock::time_point now = Clock::now());
    // The stranger completed a step of its protocol: it is the last to be ended for another.
    void progressed(Ticket ticket, Clock::time_point now = Clock::now());
    // Gives the place back; safe to repeat, and after the stranger was evicted.
    void leave(Ticket ticket);

    // Whether the address is refused for now after too many wrong passwords.
    bool banned(const std::string& address);
    // Judges a password's response from address, right or not: kWrong with *delay before it
    // is answered, kBanned when it came too late to be judged.
    Verdict guess(const std::string& address, bool right, std::chrono::milliseconds* delay);

    // What one source is: the host itself, or its /64 ("2001:db8::/64").
    static std::string sourceOf(const std::string& host);
    // The network around it: "192.0.2.0/24", "2001:db8::/48", or the name itself.
    static std::string networkOf(const std::string& host);

  private:
    struct Stranger {
        std::string source;
        std::string network;
        Clock::time_point progress;  // its arrival or its latest step
    };
    struct Failures {
        int count = 0;
        Clock::time_point first;
        Clock::time_point bannedUntil;
    };
    // Each under mLock.
    void forget(std::map<Ticket, Stranger>::iterator it);
    // The stranger to end for a newcomer whose source and network would then hold source and
    // network places; end() when the newcomer is the one to refuse.
    std::map<Ticket, Stranger>::iterator victimFor(int source, int network);
    void prune(Clock::time_point now);

    const PeerLimitSettings mSettings;
    const Evict mEvict;
    std::mutex mLock;
    std::map<Ticket, Stranger> mStrangers;
    std::map<std::string, int> mSources;
    std::map<std::string, int> mNetworks;
    Ticket mNextTicket = 1;
    std::map<std::string, Failures> mFailures;
};

}  // namespace rds
