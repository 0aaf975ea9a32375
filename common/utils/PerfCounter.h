// Named timing counters: each keeps the count, minimum, maximum and sum of the durations of
// one operation, enters itself into a process-wide registry under a unique name, and can render
// a fixed-width report line. Timed functions hold theirs as a function-local static.
//
// Samples are added without a lock: each thread adds to a slot of its own with plain stores, and
// readers sum the slots. A report taken while samples arrive may count a sample in one figure and
// not yet in another; samples are never lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <locale>
#include <mutex>
#include <string>
#include <thread>

#include "common/utils/SteadyClock.h"

namespace misc {

// Narrow-character punctuation that puts "," between groups of three digits.
class Thousands_numpunct : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace misc

// Decimal text with "," between groups of three digits.
std::string FormatThousands(int64_t value);
// Nanoseconds as whole microseconds (truncated toward zero), grouped like FormatThousands.
std::string FormatMicroseconds(int64_t nanoseconds);

class PerfCounter {
public:
    // Registers under `name`, or under `name` + " 2", " 3", ... when that is taken.
    PerfCounter(const std::string& name, int flag);
    virtual ~PerfCounter();

    PerfCounter(const PerfCounter&) = delete;
    PerfCounter& operator=(const PerfCounter&) = delete;

    virtual void ResetInterval() = 0;
    virtual std::string GetReportLine() = 0;

    // The name the counter was registered under.
    const std::string& GetName() const { return _name; }

protected:
    std::mutex _mutex;

private:
    void Register();
    void Unregister();

    std::string _name;
    int _flag;
};

struct TimeStats {
    int64_t minimum;
    int64_t maximum;
    int64_t total;
    int64_t count;
    int64_t average;
};

class TimeCounter : public PerfCounter {
public:
    TimeCounter(const std::string& name, int flag);

    // One sample, in nanoseconds.
    void Add(int64_t duration);
    // Moves the interval group into the cumulative group and starts a fresh interval.
    void ResetInterval() override;
    std::string GetReportLine() override;
    // The cumulative group merged with the current interval.
    TimeStats GetTotalStats();

private:
    struct Group {
        int64_t minimum = INT64_MAX;
        int64_t maximum = 0;
        int64_t sum = 0;
        int64_t count = 0;
    };

    // One thread's samples, written only by that thread. Count and sum run over the counter's
    // life; the interval's minimum and maximum belong to the interval numbered `interval`.
    struct Slot {
        std::thread::id owner;
        std::atomic<int64_t> count{0};
        std::atomic<int64_t> sum{0};
        std::atomic<int64_t> minimum{INT64_MAX};
        std::atomic<int64_t> maximum{0};
        std::atomic<int64_t> interval{0};
        std::atomic<int64_t> intervalMinimum{INT64_MAX};
        std::atomic<int64_t> intervalMaximum{0};
        // Count and sum when the interval began; under the counter's mutex.
        int64_t countBefore = 0;
        int64_t sumBefore = 0;
    };

    Slot& ThreadSlot();
    Slot& AddSlot();
    static TimeStats MakeStats(const Group& group);
    Group IntervalLocked() const;
    Group TotalLocked() const;

    const uint64_t _id;
    std::atomic<int64_t> _interval{0};
    std::deque<Slot> _slots;  // under _mutex; never shrinks, so slots stay put
};

// Adds the time from its construction to its destruction to a counter, on every way out.
class ScopedTimer {
public:
    using NowFunction = int64_t (*)();

    explicit ScopedTimer(TimeCounter& counter, NowFunction now = SteadyNowNs)
        : _counter(&counter), _now(now), _start(now()) {}
    ~ScopedTimer() { _counter->Add(_now() - _start); }

    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    TimeCounter* _counter;
    NowFunction _now;
    int64_t _start;
};
