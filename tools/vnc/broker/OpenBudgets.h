// How many sessions each operator may open over the broker: a bucket an operator, a burst of
// kBurst opens and then kPerSecond, so that one operator who opens by the dozen uses up only its
// own. Buckets of at most kMaxOperators operators are kept; to make room, one that has filled
// up again (as good as none) goes first, else the one heard from longest ago. The broker's ACL
// decides who is an operator, so a new bucket takes a broker account of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace rds {

class OpenBudgets {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr double kBurst = 8;
    static constexpr double kPerSecond = 1;
    static constexpr size_t kMaxOperators = 256;

    // Whether op may open a session at now; if so, it is counted.
    bool take(const std::string& op, Clock::time_point now);
    size_t operators() const { return mBuckets.size(); }

  private:
    struct Bucket {
        double opens;
        Clock::time_point updated;  // when opens was last brought up to date
    };
    static double refilled(const Bucket& b, Clock::time_point now);
    void makeRoom(Clock::time_point now);

    std::unordered_map<std::string, Bucket> mBuckets;
};

}  // namespace rds
