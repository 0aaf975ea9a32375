// Pins what the timestamp readers take for "now": the local time zone (TZ), the wall clock and the
// monotonic clock behind the caches of the local UTC offset and the reference date, and empties
// those caches; everything is put back afterwards. Tests of timestamps without a zone or a year
// thus never depend on the machine's zone or on today's date:
//     PinnedTimestampClock clock("IST-5:30", "2016-01-01 00:30:00");   // local time in that zone
//     ... "Dec 31 23:59:59" is now read as 2015 ...
//     clock.SetLocalNow("2016-06-30 12:00:00");   // also empties the caches
//     clock.Advance(std::chrono::seconds(1));      // only the monotonic clock moves
//     clock.Pass(std::chrono::hours(24));           // both clocks move
// One at a time: the clocks are process-wide, and the destructor puts the system's own back.
#pragma once

#include "common/parsers/TimestampFormat.h"
#include "tests/support/ScopedTimeZone.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

class PinnedTimestampClock {
public:
    PinnedTimestampClock(const char* zone, const char* localNow) : _zone(zone) {
        s_monotonic = 1000000000;
        SetLocalNow(localNow);
        SetTimestampClocks({&Monotonic, &Now});
    }
    ~PinnedTimestampClock() { SetTimestampClocks({}); }
    PinnedTimestampClock(const PinnedTimestampClock&) = delete;
    PinnedTimestampClock& operator=(const PinnedTimestampClock&) = delete;

    // Sets the wall clock to `localNow` ("YYYY-MM-DD HH:MM:SS" in the pinned zone) and empties
    // the caches.
    void SetLocalNow(const char* localNow) {
        struct tm local {};
        if (std::sscanf(localNow, "%d-%d-%d %d:%d:%d", &local.tm_year, &local.tm_mon, &local.tm_mday, &local.tm_hour,
                        &local.tm_min, &local.tm_sec) != 6) {
            throw std::invalid_argument("bad local time");
        }
        local.tm_year -= 1900;
        local.tm_mon -= 1;
        local.tm_isdst = -1;
        SetNow(std::mktime(&local));
    }
    // Sets the wall clock to an instant and empties the caches.
    void SetNow(std::time_t now) {
        s_now = now;
        ResetTimestampCaches();
    }
    // Moves the monotonic clock only: the caches see time pass, the wall clock stays.
    void Advance(std::chrono::nanoseconds step) { s_monotonic += step.count(); }
    // Moves only the wall clock, as setting the system's clock does: the caches notice once
    // their period has passed on the monotonic clock.
    void Jump(std::chrono::seconds step) { s_now += static_cast<std::time_t>(step.count()); }
    // Moves both clocks, as real time passing does.
    void Pass(std::chrono::seconds step) {
        s_now += static_cast<std::time_t>(step.count());
        Advance(step);
    }

private:
    static int64_t Monotonic() { return s_monotonic.load(); }
    static std::time_t Now() { return s_now.load(); }

    static inline std::atomic<int64_t> s_monotonic{0};
    static inline std::atomic<std::time_t> s_now{0};
    ScopedTimeZone _zone;
};
