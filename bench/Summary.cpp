/*
 * Turns benchmark counters into judged summary lines. runAndSummarise hands a Summary to Google
 * Benchmark as its reporter; ReportRuns files the two counters under the run's name, and print,
 * which must come after the runs, finds them by name prefix, converts them to the comparison's
 * unit and has judge hold them against the target. Verdicts are taken on the doubles, while
 * figureAgainst shapes only the text.
 */
#include "Summary.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rds::bench {

std::string figureAgainst(double value, double target) {
    char text[32];
    for (int decimals = 2;; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        if (decimals == 6 || value == target) break;
        const double shown = std::strtod(text, nullptr);
        // The printed text is parsed back and must lie on the same side of target as value. For
        // 1.3004 against 1.3, "1.30" and "1.300" both read as equal, so the loop goes on to
        // "1.3004".
        if ((shown < target) == (value < target) && (shown > target) == (value > target)) break;
    }
    return text;
}

Verdict judge(const Target& t, double baseline, double subject, const std::string& unit) {
    char text[128];
    Verdict v;
    v.judged = true;
    // A zero baseline counts as an infinite ratio, which misses a finite at-most bound and meets
    // an at-least one.
    const double ratio = baseline > 0 ? subject / baseline : HUGE_VAL;
    switch (t.kind) {
        case Target::kRatioAtMost:
            v.met = ratio <= t.value;
            std::snprintf(text, sizeof text, "target ratio <= %.2f", t.value);
            break;
        case Target::kRatioAtLeast:
            v.met = ratio >= t.value;
            std::snprintf(text, sizeof text, "target ratio >= %.2f", t.value);
            break;
        case Target::kDifferenceAtMost:
            v.met = subject - baseline <= t.value;
            std::snprintf(text, sizeof text, "target baseline + %.1f %s (is + %s)", t.value,
                          unit.c_str(), figureAgainst(subject - baseline, t.value).c_str());
            break;
        case Target::kSubjectAtMost:
            v.met = subject <= t.value;
            std::snprintf(text, sizeof text, "target <= %.1f %s", t.value, unit.c_str());
            break;
        case Target::kSpeedAtLeast:
            // Less is faster, so the division is the other way round: baseline 12 and subject 10
            // give a speed of 1.2x. A subject of zero meets the target without dividing.
            v.met = subject > 0 ? baseline / subject >= t.value : true;
            std::snprintf(
                    text, sizeof text, "target speed >= %.2fx the baseline (is %sx)", t.value,
                    figureAgainst(subject > 0 ? baseline / subject : HUGE_VAL, t.value).c_str());
            break;
        case Target::kNone:
            v.judged = false;
            return v;
    }
    v.text = text;
    return v;
}

namespace {

// Appends "met LABEL" or "MISSED LABEL" to the file that $RDS_BENCH_VERDICTS names, for
// scripts/bench.sh's closing count.
void recordVerdict(const std::string& label, bool met) {
    const char* path = std::getenv("RDS_BENCH_VERDICTS");
    // Without the variable, or with an empty one, nothing is recorded. A file that cannot be
    // opened is passed over too, and the benchmark's result does not change.
    if (path == nullptr || *path == 0) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %s\n", met ? "met" : "MISSED", label.c_str());
        std::fclose(f);
    }
}

// The ratio as printed: against the target's bound when the target is a ratio.
std::string ratioText(const Target& t, double ratio) {
    const bool ratioTarget = t.kind == Target::kRatioAtMost || t.kind == Target::kRatioAtLeast;
    // Given as its own target, the ratio equals it at once and keeps two decimals.
    return ratioTarget ? figureAgainst(ratio, t.value) : figureAgainst(ratio, ratio);
}

}  // namespace

// Colour is left out when stdout is not a terminal, so that redirected output has no escape
// sequences.
Summary::Summary(std::vector<Comparison> comparisons)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
      mComparisons(std::move(comparisons)) {}

void Summary::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Stays set: a later good run does not clear it.
        if (run.error_occurred) mFailed = true;
        auto baseline = run.counters.find("baseline_us");
        auto subject = run.counters.find("subject_us");
        if (!run.error_occurred && baseline != run.counters.end() &&
            subject != run.counters.end()) {
            // Kept in microseconds until print converts them. A later run of the same name
            // replaces these figures.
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
        // The name found must continue with '/' or end, so that "BM_Call/1" does not take the
        // figures of "BM_Call/10". As '/' sorts before the digits, "BM_Call/1/real_time" is also
        // reached before "BM_Call/10".
        if (it == mFigures.end() || it->first.compare(0, c.benchmark.size(), c.benchmark) != 0 ||
            (it->first.size() > c.benchmark.size() && it->first[c.benchmark.size()] != '/')) {
            continue;
        }
        // With microsPerUnit 1000 and unit "ms", 1500 becomes 1.5. Judging comes after this, so
        // difference and subject bounds are read in the comparison's unit.
        const Figures f{it->second.baseline / c.microsPerUnit,
                        it->second.subject / c.microsPerUnit};
        const double ratio = f.baseline > 0 ? f.subject / f.baseline : 0.0;
        const Verdict v = judge(c.target, f.baseline, f.subject, c.unit);
        std::printf("  %-34s %s %.2f %s, %s %.2f %s, ratio %s%s%s%s\n", c.label.c_str(),
                    c.baseline.c_str(), f.baseline, c.unit.c_str(), c.subject.c_str(), f.subject,
                    c.unit.c_str(), ratioText(c.target, ratio).c_str(), v.judged ? "   " : "",
                    v.text.c_str(), v.judged ? (v.met ? ": met" : ": MISSED") : "");
        if (v.judged) recordVerdict(c.label, v.met);
    }
    if (mFailed) std::printf("  a run failed: see its error above\n");
    return complete;
}

int runAndSummarise(int argc, char** argv, const char* title, std::vector<Comparison> comparisons) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever remains is an error. A program's own
    // flags must be taken out of argv before this function is called.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    Summary summary(std::move(comparisons));
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();
    const bool complete = summary.print(title);
    // A filter that selects no benchmark gives 1, not success.
    return complete && ran > 0 ? 0 : 1;
}

}  // namespace rds::bench
