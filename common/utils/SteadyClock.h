// Monotonic time in nanoseconds, and the clock type through which time-based code lets tests
// supply their own time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

using SteadyClock = std::function<int64_t()>;

inline int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
