// Rendering events as the JSON messages the server receives: a file-log event built from a
// 200-byte entry with five fields, then its message rendered to text, through a document and
// written straight to text as the transport does for every event it sends; and the transport's
// common events, a one-line and a multi-line entry with nine fields, written into a batch body.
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

// Nine fields as a parsed file-log entry has them: the timestamp, the source's own string fields
// without a slice, the parsed ones as slices of the text, one number equal to its slice.
std::shared_ptr<Event> BuildParsedEvent(const std::string& text, std::uint16_t messageStart) {
    using namespace boost::posix_time;
    auto event = std::make_shared<FLogEvent>();
    event->text = text;
    FieldMap fields;
    fields.emplace("timestamp", FieldValue(Value(ptime(boost::gregorian::date(2024, 5, 1),
                                                       hours(12) + minutes(34) + seconds(56) + microseconds(789000))),
                                           0, 23));
    fields.emplace("hostname", FieldValue(Value("app-server-17.example.internal")));
    fields.emplace("filepath", FieldValue(Value("/var/log/service/application-2024-05-01.log")));
    fields.emplace("appname", FieldValue(Value("orders")));
    fields.emplace("level", FieldValue(Value(), 24, 4));
    fields.emplace("thread", FieldValue(Value(), 30, 8));
    fields.emplace("pid", FieldValue(Value(std::int64_t(4711)), 40, 4));
    fields.emplace("logger", FieldValue(Value(), 45, 18));
    fields.emplace("msg", FieldValue(Value(), messageStart, static_cast<std::uint16_t>(text.size() - messageStart)));
    event->SetFields(fields);
    event->id = 98765432;
    return event;
}

const std::string kLine =
    "2024-05-01 12:34:56.789 INFO [worker-3] 4711 c.e.orders.Handler - Request handled in 1234 ms, "
    "user=juergen.mueller path=/api/v1/items/987654 ratio=0.875 status=OK client=10.20.30.40 "
    "agent=\"curl/8.5.0\" bytes=18342 cache=miss upstream=inventory-svc:8443 attempt=1 trace=af31c9";

const std::string kMultiLine =
    "2024-05-01 12:34:56.789 WARN [worker-3] 4711 c.e.orders.Handler - Request failed, retrying\n"
    "java.io.IOException: Connection reset by peer\n"
    "\tat sun.nio.ch.FileDispatcherImpl.read0(Native Method)\n"
    "\tat sun.nio.ch.SocketDispatcher.read(SocketDispatcher.java:39)\n"
    "\tat sun.nio.ch.IOUtil.readIntoNativeBuffer(IOUtil.java:223)\n"
    "\tat com.example.orders.Handler.handle(Handler.java:118)\n";

// The transport's way: events appended to one batch body that keeps its memory.
void WriteIntoBody(benchmark::State& state, const Event& event) {
    JsonMsgWriter writer;
    std::string body;
    body.reserve(1 << 20);
    size_t bytes = 0;
    for (auto _ : state) {
        if (body.size() > (1 << 20) - 4096) body.clear();
        const size_t start = body.size();
        writer.Begin(body);
        event.WriteJsonMsg(writer);
        bytes += body.size() - start;
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_WriteParsedLineIntoBody(benchmark::State& state) { WriteIntoBody(state, *BuildParsedEvent(kLine, 66)); }
BENCHMARK(BM_WriteParsedLineIntoBody);

void BM_WriteParsedMultiLineIntoBody(benchmark::State& state) {
    WriteIntoBody(state, *BuildParsedEvent(kMultiLine, 66));
}
BENCHMARK(BM_WriteParsedMultiLineIntoBody);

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
