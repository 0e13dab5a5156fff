// The timing helpers the C++ benchmarks share.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace pelun::bench {

// Median wall time in seconds of `repeats` runs of fn.
template <class Fn>
double median_seconds(int repeats, Fn&& fn) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        fn();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median wall times in seconds of `repeats` runs each of `before` and `now`,
// taken in turns so that both see the same load on a shared machine.
template <class Before, class Now>
std::pair<double, double> interleaved_medians(int repeats, Before&& before, Now&& now) {
    std::vector<double> before_times, now_times;
    for (int r = 0; r < repeats; ++r) {
        before_times.push_back(median_seconds(1, before));
        now_times.push_back(median_seconds(1, now));
    }
    std::sort(before_times.begin(), before_times.end());
    std::sort(now_times.begin(), now_times.end());
    return {before_times[before_times.size() / 2], now_times[now_times.size() / 2]};
}

}  // namespace pelun::bench
