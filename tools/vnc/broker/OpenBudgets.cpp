#include "vnc/broker/OpenBudgets.h"

#include <algorithm>

namespace rds {

double OpenBudgets::refilled(const Bucket& b, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - b.updated).count();
    return std::min(kBurst, b.opens + kPerSecond * std::max(seconds, 0.0));
}

bool OpenBudgets::take(const std::string& op, Clock::time_point now) {
    auto it = mBuckets.find(op);
    if (it == mBuckets.end()) {
        if (mBuckets.size() >= kMaxOperators) makeRoom(now);
        it = mBuckets.emplace(op, Bucket{kBurst, now}).first;
    }
    Bucket& b = it->second;
    b.opens = refilled(b, now);
    b.updated = now;
    if (b.opens < 1) return false;
    b.opens -= 1;
    return true;
}

void OpenBudgets::makeRoom(Clock::time_point now) {
    for (auto it = mBuckets.begin(); it != mBuckets.end();) {
        it = refilled(it->second, now) >= kBurst ? mBuckets.erase(it) : std::next(it);
    }
    if (mBuckets.size() < kMaxOperators) return;
    const auto oldest = std::min_element(mBuckets.begin(), mBuckets.end(), [](auto& a, auto& b) {
        return a.second.updated < b.second.updated;
    });
    mBuckets.erase(oldest);
}

}  // namespace rds
