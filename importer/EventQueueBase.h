// The queue between the collector, which appends assembled events, and the transport, which
// takes them for sending, puts back or rewinds what must be sent again and removes what the
// server has confirmed.
//     queue.RegisterNotEmptyNotifier([&] { transport.WakeUp(); });   // transport side
//     queue.AddEvents(events);                                       // collector: ids assigned
//     while (auto event = queue.GetEvent()) batch.push_back(event);  // transport: take
//     queue.RemoveEventsUpTo(batch.back()->id);                      // server accepted the batch
//     queue.Rewind();                                                // or: send them all again
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/core/Event.h"

class EventQueueBase {
public:
    using EventList = std::vector<std::shared_ptr<Event>>;
    using NotEmptyNotifier = std::function<void()>;

    virtual ~EventQueueBase() = default;

    virtual void AddEvent(const std::shared_ptr<Event>& event) = 0;
    // Appends in order and gives each event its id; may wait for room.
    virtual void AddEvents(const EventList& events) = 0;
    // Called, outside the queue's lock, when events arrive while none was left to hand out.
    virtual void RegisterNotEmptyNotifier(const NotEmptyNotifier& notifier) = 0;
    virtual void UnregisterNotEmptyNotifier() = 0;
    // Whether an event is waiting to be handed out.
    virtual bool HasEvents() = 0;
    // Drops the events with ids up to and including `id`, handed out or not.
    virtual void RemoveEventsUpTo(int64_t id) = 0;
    // The next event to hand out, or an empty pointer.
    virtual std::shared_ptr<Event> GetEvent() = 0;
    // Puts the last handed-out event back in front of the unread ones.
    virtual void UngetLastEvent() = 0;
    // Hands out every event not yet removed again, from the oldest.
    virtual void Rewind() = 0;
};
