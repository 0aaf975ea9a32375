// The event counts of one run: extracted and dropped (lock-free, so the collector never waits
// for the transport), ingested, and the ingestion rate over the last minute.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "common/utils/SteadyClock.h"

class EventStats {
public:
    // The window is split into windowMs / slotMs slots; the clock gives steady nanoseconds.
    EventStats(int64_t windowMs, int64_t slotMs, SteadyClock clock = SteadyNowNs);

    EventStats(const EventStats&) = delete;
    EventStats& operator=(const EventStats&) = delete;

    void AddIngested(uint32_t n);
    void AddExtracted(uint32_t n) { _extracted.fetch_add(n, std::memory_order_relaxed); }
    void AddDropped(int64_t n) { _dropped.fetch_add(n, std::memory_order_relaxed); }
    int64_t GetExtracted() const { return _extracted.load(std::memory_order_relaxed); }

    // rate: events per second ingested in the closed slots of the window, over 60 seconds.
    void GetStats(boost::posix_time::ptime& startTime, uint64_t& ingested, int64_t& dropped, double& rate);

private:
    // Counts per time slot in a ring with one entry more than the window has slots: the open
    // slot that is filling, and the closed slots whose sum gives the rate.
    class SlidingWindowCounter {
    public:
        SlidingWindowCounter(int64_t slots, int64_t slotLengthNs, int64_t now);
        // Closes the slots that have ended by `now`; returns how many slot lengths passed.
        int64_t Advance(int64_t now);
        void AddToOpenSlot(uint32_t n) { _slots[_current] += n; }
        uint64_t GetClosedSum() const { return _closedSum; }

    private:
        std::vector<uint32_t> _slots;
        size_t _current = 0;
        uint64_t _closedSum = 0;
        int64_t _slotLength;
        int64_t _boundary;
    };

    static_assert(std::atomic<int64_t>::is_always_lock_free, "64-bit atomics must be lock-free");

    boost::posix_time::ptime _startTime;
    std::atomic<int64_t> _dropped{0};
    std::atomic<int64_t> _extracted{0};
    uint64_t _ingested = 0;
    SteadyClock _clock;
    SlidingWindowCounter _window;
    std::mutex _mutex;
};
