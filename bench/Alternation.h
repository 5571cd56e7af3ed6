// A comparison in one run: blocks of the baseline and of the subject take turns, so that both
// meet whatever else loads the machine alike, and each block is long enough to run as warm as a
// loop of its own. The figures are the medians of single operations.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace rds::bench {

inline double median(std::vector<double>* samples) {
    if (samples->empty()) return 0;
    auto middle = samples->begin() + long(samples->size() / 2);
    std::nth_element(samples->begin(), middle, samples->end());
    return *middle;
}

// Counters, in this order: baseline_us, subject_us, ratio (subject over baseline). Either side
// returning false ends the run as an error naming it.
template <typename Baseline, typename Subject>
void alternate(benchmark::State& state, const char* baselineName, Baseline baseline,
               const char* subjectName, Subject subject, int64_t block = 64) {
    std::vector<double> baselineSamples;
    std::vector<double> subjectSamples;
    baselineSamples.reserve(1 << 20);
    subjectSamples.reserve(1 << 20);
    int64_t i = 0;
    for (auto _ : state) {
        const bool baselineTurn = (i++ / block) % 2 == 0;
        const auto start = std::chrono::steady_clock::now();
        if (!(baselineTurn ? baseline() : subject())) {
            state.SkipWithError(
                    (std::string(baselineTurn ? baselineName : subjectName) + " failed").c_str());
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        (baselineTurn ? baselineSamples : subjectSamples)
                .push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    const double baselineMedian = median(&baselineSamples);
    const double subjectMedian = median(&subjectSamples);
    state.counters["baseline_us"] = baselineMedian;
    state.counters["subject_us"] = subjectMedian;
    state.counters["ratio"] = baselineMedian > 0 ? subjectMedian / baselineMedian : 0;
}

}  // namespace rds::bench
