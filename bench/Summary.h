// Prints what Google Benchmark prints, keeps each comparison's counters, and closes with one
// line per comparison: the baseline, the subject, their ratio and the target it is held to.
// A run that failed makes the benchmark's exit status non-zero; a missed target is reported,
// not failed, as the figures vary with whatever else the machine runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace rds::bench {

struct Target {
    enum Kind {
        kRatioAtMost,       // subject / baseline <= value
        kRatioAtLeast,      // subject / baseline >= value
        kDifferenceAtMost,  // subject - baseline <= value (us)
        kSubjectAtMost,     // subject <= value (the subject's own unit)
        kSpeedAtLeast,      // baseline / subject >= value: as fast as value times the baseline
        kNone,
    };
    Kind kind = kNone;
    double value = 0;
};

struct Comparison {
    std::string benchmark;  // the run's name up to its arguments, as "BM_Call/0"
    std::string label;      // what the summary line calls it
    std::string baseline;   // what the baseline is
    std::string subject;
    Target target;
    std::string unit = "us";
    double microsPerUnit = 1;  // the counters are in microseconds
};

// value with two decimals, or as many more as it takes (up to six) to show on which side of
// target it lies: a ratio of 1.104 against "<= 1.10" is printed 1.104, never 1.10 and MISSED.
std::string figureAgainst(double value, double target);

struct Verdict {
    bool judged = false;  // false for a comparison without a target
    bool met = false;
    std::string text;  // "target ratio <= 1.10", in the target's words
};

// The unrounded figures against the target.
Verdict judge(const Target& target, double baseline, double subject, const std::string& unit);

class Summary : public benchmark::ConsoleReporter {
  public:
    explicit Summary(std::vector<Comparison> comparisons);

    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints the closing lines; false when a run failed or a comparison did not run.
    bool print(const char* title) const;

  private:
    struct Figures {
        double baseline;
        double subject;
    };
    std::vector<Comparison> mComparisons;
    std::map<std::string, Figures> mFigures;
    bool mFailed = false;
};

// Initialises Google Benchmark, runs what argv selects and prints the summary: the exit
// status of a benchmark's main.
int runAndSummarise(int argc, char** argv, const char* title, std::vector<Comparison> comparisons);

}  // namespace rds::bench
