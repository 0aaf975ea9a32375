// Rendering events as the JSON messages the server receives: a file-log event built from a
// 200-byte entry with five fields, then its message rendered to text, through a document and
// written straight to text as the transport does for every event it sends.
#include "common/flatlog/FLogEvent.h"
#include "common/json/JsonMsg.h"
#include "common/json/JsonMsgWriter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

std::string MakeEntry() {
    std::string text =
        "2024-05-01 12:34:56.789 INFO [worker-3] Request handled in 1234 ms, user=juergen.mueller "
        "path=/api/v1/items/987654 ratio=0.875 status=OK";
    text.resize(200, '.');
    return text;
}

const std::string kEntry = MakeEntry();

std::shared_ptr<Event> BuildEvent() {
    using namespace boost::posix_time;
    auto event = std::make_shared<FLogEvent>();
    event->text = kEntry;
    FieldMap fields;
    fields.emplace("timestamp", FieldValue(Value(ptime(boost::gregorian::date(2024, 5, 1),
                                                       hours(12) + minutes(34) + seconds(56) + microseconds(789000))),
                                           0, 23));
    fields.emplace("duration", FieldValue(Value(std::int64_t(1234)), 59, 4));
    fields.emplace("user", FieldValue(Value("juergen.mueller")));
    fields.emplace("path", FieldValue(Value(), 94, 20));
    fields.emplace("ratio", FieldValue(Value(0.875), 121, 5));
    event->SetFields(fields);
    event->id = 123456;
    return event;
}

void BM_BuildEvent(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildEvent());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildEvent);

void BM_RenderEventJson(benchmark::State& state) {
    const auto event = BuildEvent();
    for (auto _ : state) {
        JsonMsg message;
        event->ConvertToJsonMsg(message);
        benchmark::DoNotOptimize(message.ToString());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderEventJson);

// The transport's way: written straight to text by a writer that is reused, no document.
void BM_WriteEventJsonMsg(benchmark::State& state) {
    const auto event = BuildEvent();
    JsonMsgWriter writer;
    size_t bytes = 0;
    for (auto _ : state) {
        writer.Clear();
        event->WriteJsonMsg(writer);
        bytes += writer.Text().size();
        benchmark::DoNotOptimize(writer.Text().data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteEventJsonMsg);

// Build and render: the work per event from entry to JSON text.
void BM_BuildAndRenderEventJson(benchmark::State& state) {
    for (auto _ : state) {
        const auto event = BuildEvent();
        JsonMsg message;
        event->ConvertToJsonMsg(message);
        benchmark::DoNotOptimize(message.ToString());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndRenderEventJson);

}  // namespace
