// The event queue between one producer thread, appending in the collector's batches, and one
// consumer that works like the transport: woken by the not-empty notifier, it takes up to 100
// events and commits them. Also the memory a full queue of 200-byte events holds.
#include "common/flatlog/FLogEvent.h"
#include "common/utils/EventStats.h"
#include "importer/EventQueueInMemory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

namespace {

constexpr size_t kEventsPerIteration = 100000;
constexpr size_t kCommitBatch = 100;

EventQueueBase::EventList MakeEvents(size_t count, const std::string& text) {
    EventQueueBase::EventList events;
    events.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto event = std::make_shared<FLogEvent>();
        event->text = text;
        events.push_back(std::move(event));
    }
    return events;
}

// Arg: events per AddEvents call.
void BM_ProducerConsumer(benchmark::State& state) {
    const size_t producerBatch = static_cast<size_t>(state.range(0));
    EventQueueInMemory queue(std::make_shared<EventStats>(60000, 5000));
    std::mutex transportMutex;
    std::condition_variable wakeUp;
    queue.RegisterNotEmptyNotifier([&] {
        std::lock_guard<std::mutex> lock(transportMutex);
        wakeUp.notify_one();
    });

    EventQueueBase::EventList events;
    for (auto _ : state) {
        // Building the events (and releasing the last iteration's) is the collector's cost.
        state.PauseTiming();
        events = MakeEvents(kEventsPerIteration, std::string());
        state.ResumeTiming();

        boost::thread producer([&] {
            EventQueueBase::EventList batch;
            batch.reserve(producerBatch);
            for (size_t done = 0; done < events.size(); done += batch.size()) {
                batch.assign(events.begin() + done, events.begin() + std::min(events.size(), done + producerBatch));
                queue.AddEvents(batch);
            }
        });

        size_t consumed = 0;
        while (consumed < kEventsPerIteration) {
            std::shared_ptr<Event> last;
            size_t taken = 0;
            while (taken < kCommitBatch) {
                auto event = queue.GetEvent();
                if (!event) break;
                last = std::move(event);
                ++taken;
            }
            if (taken == 0) {
                std::unique_lock<std::mutex> lock(transportMutex);
                wakeUp.wait(lock, [&] { return queue.HasEvents(); });
                continue;
            }
            queue.RemoveEventsUpTo(last->id);
            consumed += taken;
        }
        producer.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kEventsPerIteration));
}
BENCHMARK(BM_ProducerConsumer)->Arg(1)->Arg(16)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // small chunks and mapped blocks
}

// Not a timing: the counters give the heap held by an empty queue and by a full one of 32768
// events with 200 bytes of text each, the events included.
void BM_FullQueueMemory(benchmark::State& state) {
    const std::string text(200, 'x');
    for (auto _ : state) {
        const size_t before = HeapInUse();
        auto stats = std::make_shared<EventStats>(60000, 5000);
        {
            EventQueueInMemory queue(stats);
            const size_t empty = HeapInUse();
            // The producer's list is released once the events are queued, as the collector's is.
            queue.AddEvents(MakeEvents(EventQueueInMemory::kMaxEvents, text));
            const size_t full = HeapInUse();
            state.counters["empty_queue_KiB"] = static_cast<double>(empty - before) / 1024;
            state.counters["full_queue_MiB"] = static_cast<double>(full - before) / (1024 * 1024);
            state.counters["bytes_per_event"] = static_cast<double>(full - empty) / EventQueueInMemory::kMaxEvents;
        }
    }
}
BENCHMARK(BM_FullQueueMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
