// SPDX-License-Identifier: MIT
// Baselines measured in the same run as the figure they are set against, and the counters that
// report a figure beside its baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

// The bytes the page clear writes: 21,600 32-bit stores into the four planes at once.
constexpr std::size_t kPageClearBytes = 21'600 * 4;

// Seconds per call of fn: the best of several rounds of at least 20 ms each.
template <typename Fn>
double seconds_per_call(Fn&& fn) {
    using Clock = std::chrono::steady_clock;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        std::uint64_t calls = 0;
        const auto start = Clock::now();
        std::chrono::duration<double> spent{};
        do {
            for (int i = 0; i < 16; ++i) fn();
            calls += 16;
            spent = Clock::now() - start;
        } while (spent.count() < 0.02);
        best = std::min(best, spent.count() / static_cast<double>(calls));
    }
    return best;
}

// One page clear as a plain memset.
inline double memset_seconds() {
    static std::vector<std::uint8_t> page(kPageClearBytes);
    return seconds_per_call([] {
        std::memset(page.data(), 0, page.size());
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    });
}

// The figure in microseconds and its ratio to the baseline.
inline void report(benchmark::State& state, const char* unit_name, double figure, double baseline,
                   const char* baseline_name) {
    state.counters[unit_name] = figure;
    state.counters[baseline_name] = baseline;
    state.counters["ratio"] = baseline > 0 ? figure / baseline : 0;
}

// One figure beside its baseline as a line any reader can compare across runs:
// `bench: NAME: VALUE UNIT (BASELINE_NAME BASELINE_VALUE UNIT, ratio R)`.
inline void print_line(const char* name, double value, const char* unit, const char* baseline_name,
                       double baseline, const char* baseline_unit) {
    std::printf("bench: %s: %.4g %s (%s %.4g %s, ratio %.3g)\n", name, value, unit, baseline_name,
                baseline, baseline_unit, baseline != 0 ? value / baseline : 0.0);
    std::fflush(stdout);
}

}  // namespace bench
