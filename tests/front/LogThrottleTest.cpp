// The log's throttle on a clock of the test's own.
#include "front/LogThrottle.h"

#include <gtest/gtest.h>

namespace rds {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const char kRefused[] = "refused %s";
const char kBanned[] = "banned %s";

TEST(LogThrottleTest, AKindPastItsBurstIsCountedAndToldOnceItsWindowEnds) {
    LogThrottle throttle(2, 10s);
    const LogThrottle::Clock::time_point t0{};
    EXPECT_EQ(throttle.admit(kRefused, "refused 1", t0), Lines{"refused 1"});
    EXPECT_EQ(throttle.admit(kRefused, "refused 2", t0 + 1s), Lines{"refused 2"});
    for (int i = 3; i <= 40; ++i) {
        EXPECT_EQ(throttle.admit(kRefused, "refused " + std::to_string(i), t0 + 2s), Lines{});
    }
    // Another kind has a window of its own.
    EXPECT_EQ(throttle.admit(kBanned, "banned 1", t0 + 3s), Lines{"banned 1"});

    LogThrottle::Clock::time_point next;
    EXPECT_EQ(throttle.flush(t0 + 9s, &next), Lines{});
    EXPECT_EQ(next, t0 + 10s) << "the window that holds lines back";
    EXPECT_EQ(throttle.flush(t0 + 10s, &next),
              Lines{"refused 40 (37 more like this in the last 10 s)"});
    EXPECT_EQ(throttle.flush(t0 + 30s, &next), Lines{});
    EXPECT_EQ(next, LogThrottle::Clock::time_point::max());
    EXPECT_EQ(throttle.admit(kRefused, "refused 41", t0 + 30s), Lines{"refused 41"});
}

TEST(LogThrottleTest, ALineAfterTheWindowBringsItsSummaryFirst) {
    LogThrottle throttle(1, 10s);
    const LogThrottle::Clock::time_point t0{};
    throttle.admit(kRefused, "refused 1", t0);
    throttle.admit(kRefused, "refused 2", t0 + 1s);
    EXPECT_EQ(throttle.admit(kRefused, "refused 3", t0 + 12s), (Lines{"refused 2", "refused 3"}))
            << "one held back: shown alone";
}

}  // namespace
}  // namespace rds
