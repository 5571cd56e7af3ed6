#include "front/PeerLimits.h"

#include <arpa/inet.h>

#include <algorithm>

#include "front/Log.h"

namespace rds {

namespace {

// Addresses whose failures are remembered at most; past it the oldest are forgotten, so that a
// spread of addresses costs memory only up to here.
constexpr size_t kRememberedAddresses = 4096;

}  // namespace

std::string PeerLimits::peerOf(const std::string& address) {
    // One IPv6 host usually holds a whole /64, and picks a new address in it at will.
    in6_addr v6;
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
    std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

bool PeerLimits::enter(const std::string& host) {
    const std::string address = peerOf(host);
    std::lock_guard<std::mutex> guard(mLock);
    if (mTotal >= mSettings.total) {
        if (!mFullLogged) {
            vncLog("turning connections away: %d have not authenticated yet", mTotal);
            mFullLogged = true;
        }
        return false;
    }
    Place& mine = mPlaces[address];
    if (mine.count >= mSettings.perAddress) {
        // Once until the address has no connection left.
        if (!mine.logged) {
            vncLog("turning connections from %s away: %d of them have not authenticated yet",
                   address.c_str(), mine.count);
            mine.logged = true;
        }
        return false;
    }
    ++mine.count;
    ++mTotal;
    return true;
}

void PeerLimits::leave(const std::string& host) {
    const std::string address = peerOf(host);
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mPlaces.find(address);
    if (it == mPlaces.end()) return;
    if (--it->second.count == 0) mPlaces.erase(it);
    --mTotal;
    // A later crowd is logged again once this one has thinned.
    if (mTotal <= mSettings.total / 2) mFullLogged = false;
}

bool PeerLimits::banned(const std::string& host) {
    const std::string address = peerOf(host);
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mFailures.find(address);
    return it != mFailures.end() && Clock::now() < it->second.bannedUntil;
}

std::chrono::milliseconds PeerLimits::failed(const std::string& host) {
    const std::string address = peerOf(host);
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(mLock);
    if (mSettings.maxFailures == 0) return mSettings.failureDelay;
    if (mFailures.size() >= kRememberedAddresses) prune(now);
    Failures& f = mFailures[address];
    if (f.count == 0 || now - f.first > mSettings.ban) {
        f.count = 0;
        f.first = now;
    }
    if (++f.count == mSettings.maxFailures) {
        f.bannedUntil = now + mSettings.ban;
        vncLog("refusing %s for %lld s: %d wrong passwords within %lld s", address.c_str(),
               static_cast<long long>(mSettings.ban.count()), f.count,
               static_cast<long long>(mSettings.ban.count()));
    }
    return mSettings.failureDelay;
}

void PeerLimits::succeeded(const std::string& host) {
    const std::string address = peerOf(host);
    std::lock_guard<std::mutex> guard(mLock);
    mFailures.erase(address);
}

void PeerLimits::prune(Clock::time_point now) {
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
