// The send path as the transport's control thread runs it, on one thread: take events from the
// queue, render each one's JSON into the batch, compress the batch and post it to the local test
// ingestion server over loopback, then settle it. Events are typical parsed log entries of about
// 490 bytes of JSON. In the same run, the compressor alone on the bytes of a batch that was sent.
//
// Counters: items_per_second is events per second of the sending thread's CPU time,
// bytes_per_second the JSON bytes in the batches; "events/s wall" counts real time, which also
// holds the loopback round trip and the server's work on its own thread. Run it pinned, e.g.
// `taskset -c 2,3 build/release/bench_transport_send` (the server thread takes the second core).
#include "bench/BenchmarkMain.h"
#include "common/cfapi/CFApiTransportBase.h"
#include "common/cfapi/GzipBody.h"
#include "common/core/Config.h"
#include "common/flatlog/FLogEvent.h"
#include "common/utils/Logger.h"
#include "importer/EventQueueInMemory.h"
#include "tests/support/DrivenTransport.h"
#include "tools/testserver/TestIngestionServer.h"

#include <benchmark/benchmark.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace TestServer;

// Parsed log entries that vary the way log lines do.
std::vector<std::shared_ptr<Event>> MakeEvents(size_t count) {
    using namespace boost::posix_time;
    static const char* const kUsers[] = {"juergen.mueller", "ana.silva", "li.wei", "o.okafor", "svc-backup"};
    static const char* const kLevels[] = {"INFO ", "WARN ", "DEBUG", "ERROR"};
    const ptime start(boost::gregorian::date(2024, 5, 1), hours(12));
    std::vector<std::shared_ptr<Event>> events;
    for (size_t i = 0; i < count; ++i) {
        auto event = std::make_shared<FLogEvent>();
        const int duration = int(i * 7919 % 5000);
        const std::string user = kUsers[i % 5];
        const std::string stamp = to_iso_extended_string(start + milliseconds(int64_t(i) * 13)).substr(0, 23);
        const std::string durationText = std::to_string(duration);
        const std::string path = "/api/v1/items/" + std::to_string(100000 + i * 37 % 900000);
        event->text = stamp + " " + kLevels[i % 4] + " [worker-" + std::to_string(i % 16) + "] Request handled in " +
                      durationText + " ms, user=" + user + " path=" + path +
                      " status=OK session=" + std::to_string(0x5f3759df ^ i) + " bytes=" + std::to_string(i % 65536);
        FieldMap fields;
        const auto at = [&event](const std::string& part) { return static_cast<uint16_t>(event->text.find(part)); };
        fields.emplace("timestamp", FieldValue(Value(start + milliseconds(int64_t(i) * 13)), 0, 23));
        fields.emplace("level", FieldValue(Value(), 24, 5));
        fields.emplace("duration", FieldValue(Value(int64_t(duration)), at(" in ") + 4, uint16_t(durationText.size())));
        fields.emplace("user", FieldValue(Value(user), at("user=") + 5, uint16_t(user.size())));
        fields.emplace("path", FieldValue(Value(), at("path=") + 5, uint16_t(path.size())));
        fields.emplace("hostname", FieldValue(Value(std::string("web-0") + std::to_string(i % 4))));
        fields.emplace("filepath", FieldValue(Value(std::string("logs/app.log"))));
        event->SetFields(fields);
        events.push_back(std::move(event));
    }
    return events;
}

// A transport connected to a local server, and a queue it drains.
struct Rig {
    explicit Rig(bool keepRequests) : server(ServerOptions(keepRequests)) {
        transport.Configure(
            Config("[server]\nhostname=127.0.0.1\nssl=no\nport=" + std::to_string(server.Port()) + "\n"));
        transport.Start(&queue);
        if (!transport.Connect()) throw std::runtime_error("no connection to the test server");
    }
    static Options ServerOptions(bool keepRequests) {
        Options options;
        options.keepRequests = keepRequests;
        return options;
    }
    // Keeps at least `unread` events waiting, taken in turn from `pool`.
    void TopUp(const std::vector<std::shared_ptr<Event>>& pool, size_t unread) {
        EventQueueBase::EventList events;
        while (added - Settled() + events.size() < unread) {
            events.push_back(pool[added % pool.size()]);
            ++added;
        }
        queue.AddEvents(events);
    }
    size_t Settled() {
        const EventCounts counts = CountsOf(*stats);
        return size_t(counts.ingested) + size_t(counts.dropped);
    }

    std::shared_ptr<EventStats> stats = std::make_shared<EventStats>(60000, 5000);
    EventQueueInMemory queue{stats};
    TestIngestionServer server;
    DrivenTransport transport{stats, L""};
    size_t added = 0;
};

const std::vector<std::shared_ptr<Event>>& Pool() {
    // The queue never holds more than its bound, so no event is queued twice at a time.
    static const std::vector<std::shared_ptr<Event>> pool = MakeEvents(EventQueueInMemory::kMaxEvents);
    return pool;
}

// Enough waiting events that every batch closes on its limit, never on a dry queue.
constexpr size_t kUnread = 6000;

void BM_SendPath(benchmark::State& state) {
    g_debugLevel = 0;
    Rig rig(false);
    // Let the batch limit grow to where a long run keeps it.
    for (int i = 0; i < 30; ++i) {
        rig.TopUp(Pool(), kUnread);
        rig.transport.DoSendJob();
    }
    const Totals before = rig.server.GetTotals();
    const size_t settledBefore = rig.Settled();
    const auto start = std::chrono::steady_clock::now();
    double pausedSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto pause = std::chrono::steady_clock::now();
        rig.TopUp(Pool(), kUnread);
        pausedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - pause).count();
        state.ResumeTiming();
        rig.transport.DoSendJob();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - pausedSeconds;
    const Totals after = rig.server.GetTotals();
    const size_t events = rig.Settled() - settledBefore;
    if (after.acceptedEvents - before.acceptedEvents != events)
        state.SkipWithError("the server did not take every event");
    const uint64_t prefixBytes =
        (after.acceptedBatches - before.acceptedBatches) * (std::string(CFApiTransportBase::kBatchPrefix).size() + 2);
    const uint64_t jsonBytes = after.bodyBytes - before.bodyBytes - prefixBytes;
    state.SetItemsProcessed(int64_t(events));
    state.SetBytesProcessed(int64_t(jsonBytes));
    state.counters["events/s wall"] = double(events) / wall;
    state.counters["JSON bytes/event"] = double(jsonBytes) / double(events);
    state.counters["events/batch"] = double(events) / double(after.acceptedBatches - before.acceptedBatches);
    state.counters["compressed/JSON"] =
        double(after.wireBytes - before.wireBytes) / double(after.bodyBytes - before.bodyBytes);
    state.counters["batch limit"] = rig.transport._batchSize;
}
BENCHMARK(BM_SendPath)->Unit(benchmark::kMillisecond);

// One body exactly as the send path built it, from a server that keeps its requests.
const std::string& SentBody(size_t& events) {
    static size_t count = 0;
    static const std::string body = [] {
        Rig rig(true);
        for (int i = 0; i < 30; ++i) {
            rig.TopUp(Pool(), kUnread);
            rig.transport.DoSendJob();
        }
        const std::vector<ReceivedRequest> requests = rig.server.Requests();
        count = requests.back().events.size();
        return requests.back().body;
    }();
    events = count;
    return body;
}

void BM_CompressorAloneOnASentBody(benchmark::State& state) {
    size_t events = 0;
    const std::string& body = SentBody(events);
    for (auto _ : state) {
        const std::string wire = GzipBody(body);
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * events));
    state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
    state.counters["body bytes"] = double(body.size());
}
BENCHMARK(BM_CompressorAloneOnASentBody)->Unit(benchmark::kMicrosecond);

}  // namespace

ORVA_BENCHMARK_MAIN_WITH_MIN_TIME("3")
