#include "importer/EventQueueInMemory.h"

#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using EventList = EventQueueBase::EventList;

constexpr int64_t kCapacity = static_cast<int64_t>(EventQueueInMemory::kMaxEvents);

// Only a deadline against hanging forever when the queue is broken; never a measure of speed.
constexpr auto kDeadline = std::chrono::seconds(60);

EventList MakeEvents(size_t count) {
    EventList events;
    events.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        events.push_back(std::make_shared<Event>());
    }
    return events;
}

std::vector<int64_t> IdsOf(const EventList& events) {
    std::vector<int64_t> ids;
    for (const auto& event : events) {
        ids.push_back(event->id);
    }
    return ids;
}

std::vector<int64_t> IdRange(int64_t first, int64_t last) {
    std::vector<int64_t> ids;
    for (int64_t id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

// A thread that stays blocked means a broken queue: end the test program instead of hanging.
void JoinOrAbort(boost::thread& thread, const char* what) {
    if (!thread.try_join_for(boost::chrono::seconds(60))) {
        std::fprintf(stderr, "%s did not end: the queue is stuck\n", what);
        std::abort();
    }
}

bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A queue with its statistics and the consumer's moves the tests repeat.
struct Harness {
    // Hands out events until none is unread.
    std::vector<int64_t> TakeAll() {
        std::vector<int64_t> ids;
        while (auto event = queue.GetEvent()) {
            ids.push_back(event->id);
        }
        return ids;
    }

    // Every event still held, oldest first; leaves them all handed out.
    std::vector<int64_t> Held() {
        queue.Rewind();
        return TakeAll();
    }

    void Take(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_NE(queue.GetEvent(), nullptr);
        }
    }

    int64_t NextId() {
        const auto event = queue.GetEvent();
        return event ? event->id : -1;
    }

    std::shared_ptr<EventStats> stats = std::make_shared<EventStats>(60000, 5000);
    EventQueueInMemory queue{stats};
};

class EventQueueTest : public ::testing::Test, public Harness {};

TEST_F(EventQueueTest, AppendsInOrderWithIdsFromOne) {
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.HasEvents());
    EXPECT_EQ(queue.GetEvent(), nullptr);

    int notified = 0;
    queue.RegisterNotEmptyNotifier([&] { ++notified; });
    queue.AddEvents({});
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(queue.IsEmpty());

    const auto single = std::make_shared<Event>();
    const EventList three = MakeEvents(3);
    queue.AddEvent(single);
    queue.AddEvents(three);
    EXPECT_EQ(single->id, 1);
    EXPECT_THAT(IdsOf(three), ElementsAre(2, 3, 4));
    EXPECT_EQ(stats->GetExtracted(), 4);

    // The queue hands out the very objects it was given.
    EXPECT_EQ(queue.GetEvent(), single);
    for (const auto& event : three) {
        EXPECT_EQ(queue.GetEvent(), event);
    }
}

TEST_F(EventQueueTest, HandedOutEventsStayUntilRemoved) {
    queue.AddEvents(MakeEvents(3));
    EXPECT_THAT(TakeAll(), ElementsAre(1, 2, 3));
    EXPECT_EQ(queue.GetEvent(), nullptr);
    EXPECT_FALSE(queue.HasEvents());
    EXPECT_FALSE(queue.IsEmpty());

    queue.RemoveEventsUpTo(3);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.HasEvents());
}

// Events the consumer removes are destroyed on the producer's thread, at its next append (the
// allocator serves frees on the allocating thread best), and none outlives the queue.
TEST(EventQueueReleaseTest, RemovedEventsAreDestroyedByTheProducer) {
    struct Destroyed {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
        size_t Count() {
            std::lock_guard<std::mutex> lock(mutex);
            return threads.size();
        }
    } destroyed;
    struct TracedEvent : Event {
        explicit TracedEvent(Destroyed& log) : log(log) {}
        ~TracedEvent() {
            std::lock_guard<std::mutex> lock(log.mutex);
            log.threads.push_back(std::this_thread::get_id());
        }
        Destroyed& log;
    };
    std::thread::id producerThread;
    auto produce = [&](Harness& harness, size_t count) {
        std::thread producer([&] {
            producerThread = std::this_thread::get_id();
            EventList events;
            for (size_t i = 0; i < count; ++i) events.push_back(std::make_shared<TracedEvent>(destroyed));
            harness.queue.AddEvents(events);
        });
        producer.join();
    };
    {
        Harness harness;
        produce(harness, 3);
        EXPECT_THAT(harness.TakeAll(), ElementsAre(1, 2, 3));
        harness.queue.RemoveEventsUpTo(2);
        EXPECT_EQ(destroyed.Count(), 0u) << "the consumer destroyed what it removed";

        produce(harness, 1);
        ASSERT_EQ(destroyed.Count(), 2u);
        EXPECT_EQ(destroyed.threads[0], producerThread);
        EXPECT_EQ(destroyed.threads[1], producerThread);

        // Removed after the last append: the queue releases it, with the rest.
        harness.queue.RemoveEventsUpTo(3);
        EXPECT_THAT(harness.Held(), ElementsAre(4));
    }
    EXPECT_EQ(destroyed.Count(), 4u);
}

TEST_F(EventQueueTest, PutBackAndRewindHandOutAgainInOrder) {
    queue.AddEvents(MakeEvents(4));
    EXPECT_EQ(NextId(), 1);
    EXPECT_EQ(NextId(), 2);
    queue.UngetLastEvent();
    EXPECT_TRUE(queue.HasEvents());
    EXPECT_EQ(NextId(), 2);
    EXPECT_EQ(NextId(), 3);

    // Each call steps back one more event.
    queue.UngetLastEvent();
    queue.UngetLastEvent();
    EXPECT_EQ(NextId(), 2);

    queue.Rewind();
    EXPECT_THAT(TakeAll(), ElementsAre(1, 2, 3, 4));

    // Rewinding after a commit starts at the oldest event still held.
    queue.RemoveEventsUpTo(2);
    queue.Rewind();
    EXPECT_THAT(TakeAll(), ElementsAre(3, 4));
    queue.UngetLastEvent();
    EXPECT_THAT(TakeAll(), ElementsAre(4));
}

TEST_F(EventQueueTest, PutBackWithoutHandedOutEventOnlyLogs) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        int64_t next;  // -1: nothing to hand out
    };
    const Case cases[] = {
        {"new queue", [](Harness&) {}, -1},
        {"after rewind",
         [](Harness& t) {
             t.queue.AddEvents(MakeEvents(2));
             t.Take(2);
             t.queue.Rewind();
         },
         1},
        {"handed-out events removed",
         [](Harness& t) {
             t.queue.AddEvents(MakeEvents(3));
             t.Take(2);
             t.queue.RemoveEventsUpTo(2);
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        c.setUp(fresh);
        LogCapture log;
        fresh.queue.UngetLastEvent();
        EXPECT_THAT(log.Messages(Logger::Error), ElementsAre("UngetLastEvent() was called on an empty EventQueue"));
        EXPECT_EQ(fresh.NextId(), c.next);
    }
}

TEST_F(EventQueueTest, RemoveUpToIdDropsFromTheFront) {
    struct Case {
        int64_t upTo;
        std::vector<int64_t> unread;  // what GetEvent hands out next
        std::vector<int64_t> held;
    };
    // Five events, three of them handed out.
    const Case cases[] = {
        {-7, {4, 5}, {1, 2, 3, 4, 5}},
        {0, {4, 5}, {1, 2, 3, 4, 5}},
        {2, {4, 5}, {3, 4, 5}},
        {3, {4, 5}, {4, 5}},
        {4, {5}, {5}},  // beyond the handed-out events it takes unread ones too
        {99, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upTo);
        Harness fresh;
        fresh.queue.AddEvents(MakeEvents(5));
        fresh.Take(3);
        fresh.queue.RemoveEventsUpTo(c.upTo);
        EXPECT_THAT(fresh.TakeAll(), ElementsAreArray(c.unread));
        EXPECT_THAT(fresh.Held(), ElementsAreArray(c.held));
        EXPECT_EQ(fresh.queue.IsEmpty(), c.held.empty());
    }

    // Ids go on after everything was removed; an older id removes nothing more.
    queue.AddEvents(MakeEvents(2));
    queue.RemoveEventsUpTo(2);
    queue.AddEvents(MakeEvents(2));
    queue.RemoveEventsUpTo(2);
    EXPECT_THAT(Held(), ElementsAre(3, 4));
}

TEST_F(EventQueueTest, NotifierFiresOnlyWhenNothingWasLeftToHandOut) {
    struct Case {
        const char* name;
        int added;
        int handedOut;
        int64_t removeUpTo;
        bool rewind;
        int expectedCalls;
    };
    const Case cases[] = {
        {"empty queue", 0, 0, 0, false, 1},
        {"all handed out, none removed", 3, 3, 0, false, 1},
        {"all handed out and removed", 3, 3, 3, false, 1},
        {"one unread left", 3, 2, 0, false, 0},
        {"nothing handed out", 3, 0, 0, false, 0},
        {"all handed out, then rewound", 3, 3, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness fresh;
        int calls = 0;
        fresh.queue.RegisterNotEmptyNotifier([&] { ++calls; });
        if (c.added > 0) {
            fresh.queue.AddEvents(MakeEvents(c.added));
        }
        fresh.Take(c.handedOut);
        fresh.queue.RemoveEventsUpTo(c.removeUpTo);
        if (c.rewind) {
            fresh.queue.Rewind();
        }
        calls = 0;
        fresh.queue.AddEvents(MakeEvents(2));
        EXPECT_EQ(calls, c.expectedCalls);
    }

    int calls = 0;
    queue.RegisterNotEmptyNotifier([&] { ++calls; });
    queue.UnregisterNotEmptyNotifier();
    queue.AddEvent(std::make_shared<Event>());
    EXPECT_EQ(calls, 0);
}

TEST_F(EventQueueTest, SecondRegistrationThrowsAndKeepsTheFirst) {
    std::vector<std::string> calls;
    queue.RegisterNotEmptyNotifier([&] { calls.push_back("first"); });
    try {
        queue.RegisterNotEmptyNotifier([&] { calls.push_back("second"); });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "EventQueueInMemory::RegisterNotEmptyNotifier() should not be called "
                     "consecutively without calling "
                     "EventQueueInMemory::UnregisterNotEmptyNotifier()");
    }
    queue.AddEvent(std::make_shared<Event>());
    EXPECT_THAT(calls, ElementsAre("first"));

    queue.UnregisterNotEmptyNotifier();
    queue.RegisterNotEmptyNotifier([&] { calls.push_back("third"); });
    queue.GetEvent();
    queue.AddEvent(std::make_shared<Event>());
    EXPECT_THAT(calls, ElementsAre("first", "third"));
}

TEST_F(EventQueueTest, NotifierErrorReachesTheProducerUnchanged) {
    queue.RegisterNotEmptyNotifier([] { throw std::invalid_argument("transport gone"); });
    const EventList events = MakeEvents(2);
    EXPECT_THROW(
        {
            try {
                queue.AddEvents(events);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "transport gone");
                throw;
            }
        },
        std::invalid_argument);
    // The pass had completed: its events are queued and counted.
    EXPECT_THAT(IdsOf(events), ElementsAre(1, 2));
    EXPECT_EQ(stats->GetExtracted(), 2);
    EXPECT_THAT(TakeAll(), ElementsAre(1, 2));
}

// The notifier takes the transport's mutex and calls back into the queue, as the transport does:
// called under the queue's lock it would deadlock.
TEST_F(EventQueueTest, NotifierRunsOutsideTheQueueLock) {
    std::mutex transportMutex;
    std::vector<int64_t> seen;
    queue.RegisterNotEmptyNotifier([&] {
        std::lock_guard<std::mutex> lock(transportMutex);
        seen.push_back(queue.HasEvents() ? 1 : 0);
        const auto event = queue.GetEvent();
        seen.push_back(event ? event->id : -1);
    });
    boost::thread producer([&] { queue.AddEvents(MakeEvents(3)); });
    JoinOrAbort(producer, "producer");
    // The id was written before the event could be handed out.
    EXPECT_THAT(seen, ElementsAre(1, 1));
    EXPECT_THAT(TakeAll(), ElementsAre(2, 3));
}

TEST_F(EventQueueTest, DebugRecordsFollowTheDebugLevel) {
    struct Case {
        uint32_t level;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"Removed all old events from EventQueue up to id=1"}},
        {2,
         {"New event added to EventQueue, Event id=1", "New event added to EventQueue, Event id=2", "EventQueue size=2",
          "Get event from EventQueue with id=1", "Get event from EventQueue with id=2",
          "Last event was returned to EventQueue, _nextEvent id=2",
          "Removed all old events from EventQueue up to id=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Harness fresh;
        LogCapture log(c.level);
        fresh.queue.AddEvents(MakeEvents(2));
        fresh.Take(2);
        fresh.queue.UngetLastEvent();
        fresh.queue.RemoveEventsUpTo(1);
        EXPECT_THAT(log.Messages(), ElementsAreArray(c.expected));
    }
}

enum class Outcome { Running, Completed, Interrupted, Failed };

// Appends on a thread of its own and records how the append ended.
class Producer {
public:
    Producer(EventQueueBase& queue, EventList events)
        : _events(std::move(events)), _thread([this, &queue] {
              try {
                  queue.AddEvents(_events);
                  _outcome = Outcome::Completed;
              } catch (const boost::thread_interrupted&) {
                  _outcome = Outcome::Interrupted;
              } catch (...) {
                  _outcome = Outcome::Failed;
              }
          }) {}

    void Interrupt() { _thread.interrupt(); }
    Outcome Join() {
        JoinOrAbort(_thread, "producer");
        return _outcome;
    }
    const EventList& Events() const { return _events; }

private:
    EventList _events;
    std::atomic<Outcome> _outcome{Outcome::Running};
    boost::thread _thread;
};

// An interruption only ends the append if the append waits, so an interruption sent at any time
// tells exactly whether the producer was made to wait.
TEST_F(EventQueueTest, HandedOutEventsCountTowardsTheBound) {
    queue.AddEvents(MakeEvents(EventQueueInMemory::kMaxEvents));
    EXPECT_EQ(TakeAll().size(), EventQueueInMemory::kMaxEvents);
    EXPECT_FALSE(queue.HasEvents());

    Producer producer(queue, MakeEvents(1));
    producer.Interrupt();
    EXPECT_EQ(producer.Join(), Outcome::Interrupted);
    EXPECT_EQ(producer.Events()[0]->id, 0);
    EXPECT_EQ(stats->GetExtracted(), kCapacity);

    // One removed event makes room for exactly one more.
    queue.RemoveEventsUpTo(1);
    Producer next(queue, MakeEvents(1));
    EXPECT_EQ(next.Join(), Outcome::Completed);
    EXPECT_EQ(next.Events()[0]->id, kCapacity + 1);
}

TEST_F(EventQueueTest, BlockedProducerResumesAfterCommit) {
    int notified = 0;
    queue.RegisterNotEmptyNotifier([&] { ++notified; });
    Producer producer(queue, MakeEvents(EventQueueInMemory::kMaxEvents + 100));
    ASSERT_TRUE(WaitUntil([&] { return stats->GetExtracted() == kCapacity; }));

    for (int64_t id = 1; id <= 100; ++id) {
        ASSERT_EQ(NextId(), id);
    }
    queue.RemoveEventsUpTo(100);
    EXPECT_EQ(producer.Join(), Outcome::Completed);

    EXPECT_EQ(stats->GetExtracted(), kCapacity + 100);
    // Ids run on without a gap across the two passes.
    EXPECT_EQ(IdsOf(producer.Events()), IdRange(1, kCapacity + 100));
    EXPECT_EQ(Held(), IdRange(101, kCapacity + 100));
    // The second pass found unread events: only the first notified.
    EXPECT_EQ(notified, 1);
}

TEST_F(EventQueueTest, InterruptionEndsTheWaitOfAFullQueue) {
    Producer producer(queue, MakeEvents(EventQueueInMemory::kMaxEvents + 50));
    ASSERT_TRUE(WaitUntil([&] { return stats->GetExtracted() == kCapacity; }));
    producer.Interrupt();
    EXPECT_EQ(producer.Join(), Outcome::Interrupted);

    // The events of the interrupted pass were not queued and took no id.
    EXPECT_EQ(stats->GetExtracted(), kCapacity);
    EXPECT_EQ(producer.Events()[kCapacity]->id, 0);
    EXPECT_EQ(producer.Events().back()->id, 0);
    EXPECT_EQ(Held().size(), EventQueueInMemory::kMaxEvents);

    queue.RemoveEventsUpTo(kCapacity);
    const auto late = std::make_shared<Event>();
    queue.AddEvent(late);
    EXPECT_EQ(late->id, kCapacity + 1);
}

// Producers append in batches of changing size while a consumer that behaves like the transport
// (woken only through the notifier, calling into the queue while it holds its own mutex) sends
// batches of at most 100, now and then putting one back or resending a whole batch.
class EventQueueThreadsTest : public EventQueueTest, public ::testing::WithParamInterface<int> {};

TEST_P(EventQueueThreadsTest, EveryEventArrivesOnceInOrder) {
    const int producerCount = GetParam();
    const size_t perProducer = 50000;
    const int64_t total = static_cast<int64_t>(perProducer) * producerCount;

    std::vector<EventList> lists;
    std::unordered_map<const Event*, std::pair<int, size_t>> origin;
    for (int p = 0; p < producerCount; ++p) {
        lists.push_back(MakeEvents(perProducer));
        for (size_t i = 0; i < perProducer; ++i) {
            origin[lists.back()[i].get()] = {p, i};
        }
    }

    std::mutex transportMutex;
    std::condition_variable wakeUp;
    queue.RegisterNotEmptyNotifier([&] {
        std::lock_guard<std::mutex> lock(transportMutex);
        wakeUp.notify_one();
    });

    std::vector<std::unique_ptr<boost::thread>> producers;
    for (int p = 0; p < producerCount; ++p) {
        producers.push_back(std::make_unique<boost::thread>([this, &lists, p] {
            const EventList& all = lists[p];
            size_t done = 0;
            for (size_t size = 1; done < all.size(); size = size % 64 + 1) {
                const size_t n = std::min(size, all.size() - done);
                queue.AddEvents(EventList(all.begin() + done, all.begin() + done + n));
                done += n;
            }
        }));
    }

    std::vector<const Event*> sent;
    int64_t committed = 0;
    int batches = 0;
    bool idsInOrder = true;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (committed < total) {
        {
            std::unique_lock<std::mutex> lock(transportMutex);
            while (!queue.HasEvents()) {
                if (wakeUp.wait_until(lock, deadline) == std::cv_status::timeout && !queue.HasEvents()) {
                    std::fprintf(stderr, "consumer was not woken: %lld of %lld committed\n",
                                 static_cast<long long>(committed), static_cast<long long>(total));
                    std::abort();
                }
            }
        }
        EventList batch;
        while (batch.size() < 100) {
            auto event = queue.GetEvent();
            if (!event) break;
            const int64_t expected = committed + 1 + static_cast<int64_t>(batch.size());
            idsInOrder = idsInOrder && event->id == expected;
            batch.push_back(std::move(event));
        }
        ++batches;
        if (batches % 11 == 0) {
            queue.Rewind();  // a failed send: all of it again
            continue;
        }
        if (batches % 7 == 0 && batch.size() > 1) {
            queue.UngetLastEvent();  // did not fit the batch
            batch.pop_back();
        }
        for (const auto& event : batch) {
            sent.push_back(event.get());
        }
        committed = batch.back()->id;
        queue.RemoveEventsUpTo(committed);
    }
    for (auto& producer : producers) {
        JoinOrAbort(*producer, "producer");
    }

    EXPECT_TRUE(idsInOrder);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(stats->GetExtracted(), total);
    ASSERT_EQ(static_cast<int64_t>(sent.size()), total);
    std::vector<size_t> nextOf(producerCount, 0);
    for (const Event* event : sent) {
        const auto [p, index] = origin.at(event);
        ASSERT_EQ(index, nextOf[p]) << "producer " << p;
        ++nextOf[p];
    }
}

INSTANTIATE_TEST_SUITE_P(Producers, EventQueueThreadsTest, ::testing::Values(1, 2));

}  // namespace
