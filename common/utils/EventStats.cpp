#include "common/utils/EventStats.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>

EventStats::SlidingWindowCounter::SlidingWindowCounter(int64_t slots, int64_t slotLengthNs, int64_t now)
    : _slots(static_cast<size_t>(slots) + 1, 0), _slotLength(slotLengthNs), _boundary(now) {}

int64_t EventStats::SlidingWindowCounter::Advance(int64_t now) {
    const int64_t n = (now - _boundary) / _slotLength;
    if (n <= 0) {
        return 0;
    }
    const int64_t entries = static_cast<int64_t>(_slots.size());
    if (n >= entries - 1 || n > std::numeric_limits<uint32_t>::max()) {
        std::fill(_slots.begin(), _slots.end(), 0);
        _current = 0;
        _closedSum = 0;
    } else {
        _closedSum += _slots[_current];
        for (int64_t step = 0; step < n; ++step) {
            _current = (_current + 1) % _slots.size();
            _closedSum -= _slots[_current];
            _slots[_current] = 0;
        }
    }
    _boundary += n * _slotLength;
    return n;
}

EventStats::EventStats(int64_t windowMs, int64_t slotMs, SteadyClock clock)
    : _startTime(boost::posix_time::microsec_clock::universal_time()),
      _clock(std::move(clock)),
      _window(windowMs / slotMs, slotMs * 1000000, _clock()) {}

void EventStats::AddIngested(uint32_t n) {
    std::lock_guard<std::mutex> lock(_mutex);
    _ingested += n;
    _window.Advance(_clock());
    _window.AddToOpenSlot(n);
}

void EventStats::GetStats(boost::posix_time::ptime& startTime, uint64_t& ingested, int64_t& dropped, double& rate) {
    std::lock_guard<std::mutex> lock(_mutex);
    startTime = _startTime;
    ingested = _ingested;
    dropped = _dropped.load(std::memory_order_relaxed);
    _window.Advance(_clock());
    rate = static_cast<double>(_window.GetClosedSum()) / 60.0;
}
