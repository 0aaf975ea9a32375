#include "importer/EventQueueInMemory.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/thread/locks.hpp>

#include "common/utils/HostInfo.h"
#include "common/utils/Logger.h"

EventQueueInMemory::EventQueueInMemory(std::shared_ptr<EventStats> stats)
    : _stats(std::move(stats)), _events(kMaxEvents) {
    _removed.reserve(kMaxEvents);
    _releasing.reserve(kMaxEvents);
}

EventQueueInMemory::~EventQueueInMemory() = default;

void EventQueueInMemory::AddEvent(const std::shared_ptr<Event>& event) {
    const EventList single{event};
    AddEvents(single);
}

void EventQueueInMemory::AddEvents(const EventList& events) {
    auto next = events.begin();
    while (next != events.end()) {
        try {
            bool hadUnread;
            {
                boost::unique_lock<boost::mutex> lock(_mutex);
                while (_events.size() >= kMaxEvents) {
                    _notFull.wait(lock);
                }
                hadUnread = _nextEvent != _events.size();
                const size_t count =
                    std::min<size_t>(kMaxEvents - _events.size(), static_cast<size_t>(events.end() - next));
                for (size_t i = 0; i < count; ++i, ++next) {
                    Event& event = **next;
                    event.id = static_cast<int64_t>(++_lastId);
                    _events.push_back(*next);
                    LOG_DEBUG2 << "New event added to EventQueue, Event id=" << event.id;
                }
                _stats->AddExtracted(static_cast<uint32_t>(count));
                LOG_DEBUG2 << "EventQueue size=" << _events.size();
            }
            // Outside the lock: the notifier takes the transport's mutex, and the transport
            // calls into the queue while it holds that mutex.
            if (!hadUnread && _notifier) {
                _notifier();
            }
            ReleaseRemovedEvents();
        } catch (const std::exception& e) {
            ReportToEventLog(e.what());
            throw;
        }
    }
}

void EventQueueInMemory::RegisterNotEmptyNotifier(const NotEmptyNotifier& notifier) {
    if (_notifier) {
        throw std::runtime_error(
            "EventQueueInMemory::RegisterNotEmptyNotifier() should not be called consecutively "
            "without calling EventQueueInMemory::UnregisterNotEmptyNotifier()");
    }
    _notifier = notifier;
}

void EventQueueInMemory::UnregisterNotEmptyNotifier() { _notifier = nullptr; }

bool EventQueueInMemory::HasEvents() {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _nextEvent != _events.size();
}

void EventQueueInMemory::RemoveEventsUpTo(int64_t id) {
    try {
        {
            boost::lock_guard<boost::mutex> lock(_mutex);
            while (!_events.empty() && _events.front()->id <= id) {
                _removed.push_back(std::move(_events.front()));
                _events.pop_front();
                if (_nextEvent > 0) {
                    --_nextEvent;
                }
            }
            LOG_DEBUG << "Removed all old events from EventQueue up to id=" << id;
        }
        _notFull.notify_all();
    } catch (const std::exception& e) {
        ReportToEventLog(e.what());
        throw;
    }
}

std::shared_ptr<Event> EventQueueInMemory::GetEvent() {
    try {
        boost::lock_guard<boost::mutex> lock(_mutex);
        if (_nextEvent == _events.size()) {
            return nullptr;
        }
        const std::shared_ptr<Event>& event = _events[_nextEvent++];
        LOG_DEBUG2 << "Get event from EventQueue with id=" << event->id;
        return event;
    } catch (const std::exception& e) {
        ReportToEventLog(e.what());
        throw;
    }
}

void EventQueueInMemory::UngetLastEvent() {
    boost::lock_guard<boost::mutex> lock(_mutex);
    if (_nextEvent == 0) {
        LOG_ERROR << "UngetLastEvent() was called on an empty EventQueue";
        return;
    }
    --_nextEvent;
    LOG_DEBUG2 << "Last event was returned to EventQueue, _nextEvent id=" << _events[_nextEvent]->id;
}

void EventQueueInMemory::Rewind() {
    try {
        boost::lock_guard<boost::mutex> lock(_mutex);
        _nextEvent = 0;
    } catch (const std::exception& e) {
        ReportToEventLog(e.what());
        throw;
    }
}

void EventQueueInMemory::ReleaseRemovedEvents() {
    boost::lock_guard<boost::mutex> release(_releaseMutex);
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        _releasing.swap(_removed);
    }
    _releasing.clear();
}

bool EventQueueInMemory::IsEmpty() {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _events.empty();
}
