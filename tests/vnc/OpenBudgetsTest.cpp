// The broker's opens, budgeted per operator on a clock of the test's own: one operator's burst
// leaves every other's whole, the budget refills at its rate, and the buckets kept are bounded,
// the ones that filled up again going first.
#include <gtest/gtest.h>

#include <string>

#include "vnc/broker/OpenBudgets.h"

namespace rds {
namespace {

using namespace std::chrono_literals;
using Clock = OpenBudgets::Clock;

int opens(OpenBudgets& b, const std::string& op, Clock::time_point now, int tries) {
    int taken = 0;
    for (int i = 0; i < tries; ++i) taken += b.take(op, now) ? 1 : 0;
    return taken;
}

TEST(OpenBudgetsTest, EachOperatorHasItsOwnBurstAndRate) {
    OpenBudgets budgets;
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(opens(budgets, "alice@ops", t0, 40), 8);
    // Alice's flood took nothing of Bob's.
    EXPECT_EQ(opens(budgets, "bob@ops", t0, 1), 1);
    EXPECT_EQ(opens(budgets, "alice@ops", t0 + 500ms, 3), 0);
    EXPECT_EQ(opens(budgets, "alice@ops", t0 + 1500ms, 3), 1);
    EXPECT_EQ(opens(budgets, "alice@ops", t0 + 4500ms, 10), 3);
    // Refilled to the burst and no further.
    EXPECT_EQ(opens(budgets, "alice@ops", t0 + 1h, 40), 8);
    EXPECT_EQ(opens(budgets, "bob@ops", t0 + 1h, 40), 8);
}

TEST(OpenBudgetsTest, BucketsKeptAreBoundedAndTheDrainedOnesKeptLongest) {
    OpenBudgets budgets;
    const Clock::time_point t0 = Clock::now();
    const size_t max = OpenBudgets::kMaxOperators;
    // Every one of them drained, each a second after the one before.
    for (size_t i = 0; i < max; ++i) {
        EXPECT_EQ(opens(budgets, "op" + std::to_string(i), t0 + std::chrono::seconds(i), 8), 8);
    }
    EXPECT_EQ(budgets.operators(), max);
    // By then the first ones have filled up again and go; the last ones stay drained.
    const Clock::time_point later = t0 + std::chrono::seconds(max);
    EXPECT_TRUE(budgets.take("newcomer@ops", later));
    EXPECT_LT(budgets.operators(), max);
    EXPECT_EQ(opens(budgets, "op" + std::to_string(max - 1), later, 8), 1);

    // None filled up again: the one that opened longest ago makes room, the others stay.
    OpenBudgets crowded;
    for (size_t i = 0; i < max; ++i) {
        EXPECT_EQ(opens(crowded, "op" + std::to_string(i), t0 + std::chrono::milliseconds(i), 8),
                  8);
    }
    const Clock::time_point soon = t0 + std::chrono::milliseconds(max);
    EXPECT_TRUE(crowded.take("newcomer@ops", soon));
    EXPECT_EQ(crowded.operators(), max);
    EXPECT_EQ(opens(crowded, "op1", soon, 8), 0);
}

}  // namespace
}  // namespace rds
