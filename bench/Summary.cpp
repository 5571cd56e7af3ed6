#include "Summary.h"

#include <unistd.h>

#include <cstdio>

namespace rds::bench {

namespace {

// "met", "MISSED", with the target's wording.
std::string judge(const Target& t, double baseline, double subject, const std::string& unit) {
    char text[128];
    bool met = true;
    switch (t.kind) {
        case Target::kRatioAtMost:
            met = subject <= t.value * baseline;
            std::snprintf(text, sizeof text, "target ratio <= %.2f", t.value);
            break;
        case Target::kRatioAtLeast:
            met = subject >= t.value * baseline;
            std::snprintf(text, sizeof text, "target ratio >= %.2f", t.value);
            break;
        case Target::kDifferenceAtMost:
            met = subject - baseline <= t.value;
            std::snprintf(text, sizeof text, "target baseline + %.1f %s", t.value, unit.c_str());
            break;
        case Target::kSubjectAtMost:
            met = subject <= t.value;
            std::snprintf(text, sizeof text, "target <= %.1f %s", t.value, unit.c_str());
            break;
        case Target::kSpeedAtLeast:
            met = baseline >= t.value * subject;
            std::snprintf(text, sizeof text, "target speed >= %.2fx the baseline", t.value);
            break;
        case Target::kNone:
            return "";
    }
    return std::string("   ") + text + (met ? ": met" : ": MISSED");
}

}  // namespace

Summary::Summary(std::vector<Comparison> comparisons)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
      mComparisons(std::move(comparisons)) {}

void Summary::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred) mFailed = true;
        auto baseline = run.counters.find("baseline_us");
        auto subject = run.counters.find("subject_us");
        if (!run.error_occurred && baseline != run.counters.end() &&
            subject != run.counters.end()) {
            mFigures[run.benchmark_name()] = {baseline->second.value, subject->second.value};
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

bool Summary::print(const char* title) const {
    std::printf("\n%s (medians, baseline first):\n", title);
    bool complete = !mFailed;
    for (const Comparison& c : mComparisons) {
        // Google Benchmark adds what it was told (min_time:..., real_time) to the name.
        auto it = mFigures.lower_bound(c.benchmark);
        if (it == mFigures.end() || it->first.compare(0, c.benchmark.size(), c.benchmark) != 0 ||
            (it->first.size() > c.benchmark.size() && it->first[c.benchmark.size()] != '/')) {
            continue;
        }
        const Figures f{it->second.baseline / c.microsPerUnit,
                        it->second.subject / c.microsPerUnit};
        std::printf("  %-34s %s %.2f %s, %s %.2f %s, ratio %.2f%s\n", c.label.c_str(),
                    c.baseline.c_str(), f.baseline, c.unit.c_str(), c.subject.c_str(), f.subject,
                    c.unit.c_str(), f.baseline > 0 ? f.subject / f.baseline : 0.0,
                    judge(c.target, f.baseline, f.subject, c.unit).c_str());
    }
    if (mFailed) std::printf("  a run failed: see its error above\n");
    return complete;
}

int runAndSummarise(int argc, char** argv, const char* title, std::vector<Comparison> comparisons) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    Summary summary(std::move(comparisons));
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();
    const bool complete = summary.print(title);
    return complete && ran > 0 ? 0 : 1;
}

}  // namespace rds::bench
