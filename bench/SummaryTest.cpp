// The closing lines' verdicts: taken on the unrounded figures, and printed with the decimals it
// takes for the printed figure to agree with the verdict.
#include <gtest/gtest.h>

#include "Summary.h"

namespace rds::bench {
namespace {

TEST(SummaryTest, FigureShowsWhichSideOfTheTargetItLies) {
    const struct {
        double value, target;
        const char* shown;
    } kCases[] = {
            {1.104, 1.10, "1.104"},            // 1.10 would read as met
            {1.0996, 1.10, "1.0996"},          // 1.10 and 1.100 would read as on the bound
            {1.10, 1.10, "1.10"},              // on the bound
            {1.234, 1.10, "1.23"},             // clearly beyond: two decimals
            {0.5, 1.10, "0.50"},               // clearly within
            {1.1000000001, 1.10, "1.100000"},  // six decimals at most
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(figureAgainst(c.value, c.target), c.shown) << c.value << " against " << c.target;
    }
}

TEST(SummaryTest, VerdictIsTakenOnUnroundedFigures) {
    const struct {
        Target::Kind kind;
        double value, baseline, subject;
        bool met;
    } kCases[] = {
            {Target::kRatioAtMost, 1.10, 10.0, 11.0, true},    // ratio exactly on the bound
            {Target::kRatioAtMost, 1.10, 10.0, 11.04, false},  // 1.104: printed 1.104, MISSED
            {Target::kRatioAtMost, 1.10, 10.0, 10.996, true},
            {Target::kRatioAtLeast, 1.0, 100.0, 99.99, false},
            {Target::kRatioAtLeast, 1.0, 100.0, 100.0, true},
            {Target::kDifferenceAtMost, 3.0, 10.0, 13.0, true},
            {Target::kDifferenceAtMost, 3.0, 10.0, 13.001, false},
            {Target::kSubjectAtMost, 30.0, 5.0, 30.0, true},
            {Target::kSpeedAtLeast, 0.9, 9.0, 10.0, true},  // speed 0.9x, on the bound
            {Target::kSpeedAtLeast, 0.9, 8.99, 10.0, false},
    };
    for (const auto& c : kCases) {
        const Verdict v = judge({c.kind, c.value}, c.baseline, c.subject, "us");
        EXPECT_TRUE(v.judged);
        EXPECT_EQ(v.met, c.met) << v.text << ": baseline " << c.baseline << ", subject "
                                << c.subject;
    }
    EXPECT_FALSE(judge({Target::kNone, 0}, 1, 2, "us").judged);
}

}  // namespace
}  // namespace rds::bench
