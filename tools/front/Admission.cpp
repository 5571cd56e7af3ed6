#include "front/Admission.h"

#include <arpa/inet.h>

#include <algorithm>
#include <tuple>

#include "front/Log.h"

namespace rds {

namespace {

// Addresses whose failures are remembered at most; past it the oldest are forgotten, so that a
// spread of addresses costs memory only up to here.
constexpr size_t kRememberedAddresses = 4096;

// host with all but its first bits cleared, as "ADDRESS/BITS"; host itself when it is not a
// numeric address of that family.
std::string prefixOf(const std::string& host, int v4Bits, int v6Bits) {
    unsigned char bytes[sizeof(in6_addr)];
    int family = AF_INET6;
    int bits = v6Bits;
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1) {
        family = AF_INET;
        bits = v4Bits;
    } else if (inet_pton(AF_INET6, host.c_str(), bytes) != 1) {
        return host;
    }
    const int size = family == AF_INET ? 4 : 16;
    if (bits >= size * 8) return host;
    bytes[bits / 8] &= uint8_t(0xff00 >> (bits % 8));
    std::fill(bytes + bits / 8 + 1, bytes + size, 0);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(family, bytes, text, sizeof text);
    return std::string(text) + "/" + std::to_string(bits);
}

}  // namespace

std::string Admission::sourceOf(const std::string& host) {
    // One IPv6 host usually holds a whole /64, and picks a new address in it at will.
    return prefixOf(host, 32, 64);
}

std::string Admission::networkOf(const std::string& host) {
    return prefixOf(host, 24, 48);
}

Admission::Ticket Admission::enter(const std::string& address, Clock::time_point now) {
    Stranger s{sourceOf(address), networkOf(address), now};
    Ticket evicted = 0;
    std::unique_lock<std::mutex> lock(mLock);
    const auto source = mSources.find(s.source);
    const int fromSource = source == mSources.end() ? 0 : source->second;
    if (fromSource >= mSettings.perAddress) {
        strangerLog("turning connections from %s away: %d of them have not authenticated yet",
                    s.source.c_str(), fromSource);
        return 0;
    }
    const auto network = mNetworks.find(s.network);
    const int fromNetwork = network == mNetworks.end() ? 0 : network->second;
    if (fromNetwork >= mSettings.perNetwork) {
        strangerLog("turning connections from %s away: %d from %s have not authenticated yet",
                    s.source.c_str(), fromNetwork, s.network.c_str());
        return 0;
    }
    if (int(mStrangers.size()) >= mSettings.total) {
        const auto victim = victimFor(fromSource + 1, fromNetwork + 1);
        if (victim == mStrangers.end()) {
            strangerLog(
                    "turning connections from %s away: every place for strangers is taken, "
                    "%d of them from %s",
                    s.source.c_str(), fromNetwork, s.network.c_str());
            return 0;
        }
        strangerLog(
                "ended a stranger from %s that made no progress for %lld ms: every place "
                "for strangers is taken, %d of them from %s",
                victim->second.source.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               now - victim->second.progress)
                                               .count()),
                mNetworks.at(victim->second.network), victim->second.network.c_str());
        evicted = victim->first;
        forget(victim);
    }
    ++mSources[s.source];
    ++mNetworks[s.network];
    const Ticket ticket = mNextTicket++;
    mStrangers.emplace(ticket, std::move(s));
    lock.unlock();
    // Its place is the newcomer's already, whether or not it is still there to be ended.
    if (evicted != 0) mEvict(evicted);
    return ticket;
}

std::map<Admission::Ticket, Admission::Stranger>::iterator Admission::victimFor(int source,
                                                                                int network) {
    // The most crowded network first, then the most crowded source in it, then the longest
    // without progress.
    auto crowding = [this](const Stranger& s) {
        return std::make_tuple(mNetworks.at(s.network), mSources.at(s.source));
    };
    auto victim = mStrangers.end();
    for (auto it = mStrangers.begin(); it != mStrangers.end(); ++it) {
        if (victim == mStrangers.end() || crowding(it->second) > crowding(victim->second) ||
            (crowding(it->second) == crowding(victim->second) &&
             it->second.progress < victim->second.progress)) {
            victim = it;
        }
    }
    if (victim == mStrangers.end()) return victim;
    // A newcomer that would crowd the most is the one that gives way.
    if (std::make_tuple(network, source) > crowding(victim->second)) return mStrangers.end();
    return victim;
}

void Admission::progressed(Ticket ticket, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mStrangers.find(ticket);
    if (it != mStrangers.end()) it->second.progress = now;
}

void Admission::leave(Ticket ticket) {
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mStrangers.find(ticket);
    if (it != mStrangers.end()) forget(it);
}

void Admission::forget(std::map<Ticket, Stranger>::iterator it) {
    const auto source = mSources.find(it->second.source);
    if (--source->second == 0) mSources.erase(source);
    const auto network = mNetworks.find(it->second.network);
    if (--network->second == 0) mNetworks.erase(network);
    mStrangers.erase(it);
}

bool Admission::banned(const std::string& host) {
    const std::string source = sourceOf(host);
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mFailures.find(source);
    return it != mFailures.end() && Clock::now() < it->second.bannedUntil;
}

Admission::Verdict Admission::guess(const std::string& host, bool right,
                                    std::chrono::milliseconds* delay) {
    const std::string source = sourceOf(host);
    const Clock::time_point now = Clock::now();
    *delay = mSettings.failureDelay;
    std::lock_guard<std::mutex> guard(mLock);
    if (mSettings.maxFailures == 0) return right ? Verdict::kAccepted : Verdict::kWrong;
    auto it = mFailures.find(source);
    if (it != mFailures.end() && now < it->second.bannedUntil) return Verdict::kBanned;
    if (right) {
        if (it != mFailures.end()) mFailures.erase(it);
        return Verdict::kAccepted;
    }
    if (it == mFailures.end()) {
        if (mFailures.size() >= kRememberedAddresses) prune(now);
        it = mFailures.emplace(source, Failures{}).first;
    }
    Failures& f = it->second;
    if (f.count == 0 || now - f.first > mSettings.ban) {
        f.count = 0;
        f.first = now;
    }
    if (++f.count == mSettings.maxFailures) {
        f.bannedUntil = now + mSettings.ban;
        strangerLog("refusing %s for %lld s: %d wrong passwords within %lld s", source.c_str(),
                    static_cast<long long>(mSettings.ban.count()), f.count,
                    static_cast<long long>(mSettings.ban.count()));
    }
    return Verdict::kWrong;
}

void Admission::prune(Clock::time_point now) {
    for (auto it = mFailures.begin(); it != mFailures.end();) {
        const bool over = now - it->second.first > mSettings.ban && now >= it->second.bannedUntil;
        it = over ? mFailures.erase(it) : std::next(it);
    }
    auto oldest = mFailures.begin();
    for (auto it = mFailures.begin(); it != mFailures.end(); ++it) {
        if (it->second.first < oldest->second.first) oldest = it;
    }
    if (mFailures.size() >= kRememberedAddresses) mFailures.erase(oldest);
}

}  // namespace rds
