// The event queue kept in memory: at most 32768 events, handed-out ones included, so that a
// batch can be sent again until the server has confirmed it; a full queue makes producers wait.
//
// Removed events are released by the producer, on its next AddEvents, not by the consumer that
// removes them: memory then goes back on the thread that allocated it, which the allocator
// serves far faster than frees from another thread, and the consumer (the transport, which waits
// for the server between batches) does less. Removed events wait no longer than the producer's
// next append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "common/utils/EventStats.h"
#include "importer/EventQueueBase.h"

class EventQueueInMemory : public EventQueueBase, private boost::noncopyable {
public:
    static constexpr size_t kMaxEvents = 32768;

    explicit EventQueueInMemory(std::shared_ptr<EventStats> stats);
    ~EventQueueInMemory() override;

    void AddEvent(const std::shared_ptr<Event>& event) override;
    // Waiting for room is a thread interruption point; events not yet appended when the
    // interruption arrives are not queued.
    void AddEvents(const EventList& events) override;
    // Throws std::runtime_error when a notifier is already registered. Neither call locks: the
    // notifier is changed only while no producer runs.
    void RegisterNotEmptyNotifier(const NotEmptyNotifier& notifier) override;
    void UnregisterNotEmptyNotifier() override;
    bool HasEvents() override;
    void RemoveEventsUpTo(int64_t id) override;
    std::shared_ptr<Event> GetEvent() override;
    void UngetLastEvent() override;
    void Rewind() override;

    // No event left at all: everything appended has been removed.
    bool IsEmpty();

private:
    std::shared_ptr<EventStats> _stats;
    NotEmptyNotifier _notifier;
    boost::mutex _mutex;
    boost::condition_variable _notFull;
    uint64_t _lastId = 0;
    // Oldest first; the capacity is reserved once, so appending never allocates.
    boost::circular_buffer<std::shared_ptr<Event>> _events;
    // Index in _events of the next event to hand out; _events.size() when all are handed out.
    size_t _nextEvent = 0;
    // Removed events not released yet, and the producers' list that takes them over; both keep
    // their capacity (kMaxEvents at first), so they seldom allocate. _releasing is guarded by _releaseMutex.
    std::vector<std::shared_ptr<Event>> _removed;
    std::vector<std::shared_ptr<Event>> _releasing;
    boost::mutex _releaseMutex;

    // Releases the events removed so far; on a producer's thread, without _mutex held.
    void ReleaseRemovedEvents();
};
