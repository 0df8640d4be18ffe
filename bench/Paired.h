// Paired measurement: two variants alternated in one process, round by round, so that whatever
// the shared machine does to one it does to the other. Each round times `calls` calls of A and of
// B (the order swapped every round) and yields the ratio B / A; the figure is the median ratio
// with its 95 % interval. A variant set against itself (an A/A pair) shows the noise floor of the
// same run. Every call returns whether its answer was right; a wrong one stops the measurement.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

struct Paired {
    double ratio = 0;  // median of B / A over the rounds
    double low = 0;    // its 95 % interval
    double high = 0;
    double aMicros = 0;  // median time of one call of A, of B
    double bMicros = 0;
    std::size_t rounds = 0;
    bool wrong = false;
};

// Rounds per figure: QELEXT_PAIRED_ROUNDS, else 200. The suite's smoke run sets a few.
inline std::size_t pairedRounds()
{
    const char* setting = std::getenv("QELEXT_PAIRED_ROUNDS");
    const long rounds = setting != nullptr ? std::strtol(setting, nullptr, 10) : 0;
    return rounds > 0 ? static_cast<std::size_t>(rounds) : 200;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename A, typename B>
Paired measurePaired(A&& a, B&& b, std::size_t calls, std::size_t rounds = pairedRounds())
{
    using Clock = std::chrono::steady_clock;
    auto timed = [&](auto& variant) {
        const auto start = Clock::now();
        bool right = true;
        for (std::size_t i = 0; i < calls; ++i) {
            right = variant() && right;
        }
        const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        return std::make_pair(micros, right);
    };
    Paired result;
    std::vector<double> ratios;
    std::vector<double> aTimes;
    std::vector<double> bTimes;
    for (std::size_t round = 0; round < rounds; ++round) {
        std::pair<double, bool> first;
        std::pair<double, bool> second;
        if (round % 2 == 0) {
            first = timed(a);
            second = timed(b);
        } else {
            second = timed(b);
            first = timed(a);
        }
        if (!first.second || !second.second) {
            result.wrong = true;
            return result;
        }
        ratios.push_back(second.first / first.first);
        aTimes.push_back(first.first / static_cast<double>(calls));
        bTimes.push_back(second.first / static_cast<double>(calls));
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = static_cast<double>(ratios.size());
    // Ranks of the median's 95 % interval from the binomial distribution of the ranks.
    const double spread = 0.98 * std::sqrt(n);
    const auto rank = [&](double r) { return static_cast<std::size_t>(std::clamp(r, 0.0, n - 1)); };
    result.ratio = ratios[ratios.size() / 2];
    result.low = ratios[rank(std::floor(n / 2 - spread))];
    result.high = ratios[rank(std::ceil(n / 2 + spread))];
    result.aMicros = median(aTimes);
    result.bMicros = median(bTimes);
    result.rounds = ratios.size();
    return result;
}

// A paired figure in a Google Benchmark case's counters, their names after prefix.
inline void reportCounters(benchmark::State& state, const Paired& result, const std::string& prefix = "")
{
    state.counters[prefix + "ratio"] = result.ratio;
    state.counters[prefix + "ratio_low"] = result.low;
    state.counters[prefix + "ratio_high"] = result.high;
    state.counters[prefix + "a_us"] = result.aMicros;
    state.counters[prefix + "b_us"] = result.bMicros;
    state.counters[prefix + "rounds"] = static_cast<double>(result.rounds);
}

// Runs one paired figure as a Google Benchmark case and reports it in the case's counters.
template <typename A, typename B>
void reportPaired(benchmark::State& state, A&& a, B&& b, std::size_t calls)
{
    Paired result;
    for (auto _ : state) {
        result = measurePaired(a, b, calls);
    }
    if (result.wrong) {
        state.SkipWithError("a call gave a wrong answer");
        return;
    }
    reportCounters(state, result);
}

}  // namespace bench
