#pragma once

// Runs an anchor and our side once per iteration, the order alternating from one
// iteration to the next so that both see the same load and neither always goes first.
// Reports each side's median (a shared machine preempts now and then; a mean would
// follow those outliers), the difference and ours over the anchor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

template <typename Anchor, typename Ours>
void alternate(benchmark::State& state, Anchor anchor, Ours ours)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> anchorTimes, ourTimes;
    bool anchorFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool runAnchor = (side == 0) == anchorFirst;
            const auto start = Clock::now();
            if (runAnchor)
                anchor();
            else
                ours();
            const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            (runAnchor ? anchorTimes : ourTimes).push_back(elapsed);
        }
        anchorFirst = !anchorFirst;
    }
    const auto median = [](std::vector<double>& values) {
        if (values.empty())
            return 0.0;
        const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    };
    const double anchorMicroseconds = median(anchorTimes);
    const double ourMicroseconds = median(ourTimes);
    state.counters["anchor_us"] = anchorMicroseconds;
    state.counters["ours_us"] = ourMicroseconds;
    state.counters["added_us"] = ourMicroseconds - anchorMicroseconds;
    state.counters["ratio"] = ourMicroseconds / anchorMicroseconds;
}
