// Monotonic time in nanoseconds, and the clock type through which time-based code lets tests
// supply their own time.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>

using SteadyClock = std::function<int64_t()>;

inline int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The same clock at the kernel's tick (a few milliseconds), for readings taken once per log entry:
// it costs a memory read instead of a counter read and conversion. Sums of many short durations
// measured with it still average out to the true total.
inline int64_t SteadyCoarseNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
