// The csv, ltsv, json and regex parsers on typical 150-byte log entries: the parser alone (its
// split with the generic steps, as a field decoder runs it) and through ParseExecutor::Execute,
// which also builds the event's field map, as the collector runs it for every entry.
#include "common/parsers/CSVParser.h"
#include "common/parsers/JSONParser.h"
#include "common/parsers/LTSVParser.h"
#include "common/parsers/ParseExecutor.h"
#include "common/parsers/RegexParser.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

class MapConfigurator : public BaseParser::Configurator {
public:
    explicit MapConfigurator(std::map<std::wstring, std::wstring> options) : _options(std::move(options)) {}
    bool GetOption(const std::wstring& name, std::wstring& value) override {
        const auto found = _options.find(name);
        if (found == _options.end()) return false;
        value = found->second;
        return true;
    }
    std::shared_ptr<BaseParser> GetParser(const std::wstring&) override { throw std::runtime_error("none"); }

private:
    std::map<std::wstring, std::wstring> _options;
};

template <class P>
std::shared_ptr<BaseParser> Make(std::map<std::wstring, std::wstring> options) {
    auto parser = std::make_shared<P>();
    MapConfigurator configurator(std::move(options));
    parser->Configure(configurator);
    parser->Validate();
    return parser;
}

struct Case {
    std::shared_ptr<BaseParser> parser;
    std::string entry;
    size_t fields;
};

Case Csv() {
    return {Make<CSVParser>({{L"fields", L"time,level,thread,logger,message,user,path,ratio"}}),
            "2024-05-01 12:34:56.789,INFO,worker-3,RequestHandler,\"Request handled in 1234 ms, status OK\","
            "juergen.mueller,/api/v1/items/987654,0.875",
            8};
}

Case Ltsv() {
    return {Make<LTSVParser>({}),
            "time:2024-05-01T12:34:56.789Z\thost:web-07.example.net\tmethod:GET\tpath:/api/v1/items/987654"
            "\tstatus:200\tsize:5123\treqtime:0.875\tua:curl/8.1.2",
            8};
}

// Eight members, one of them a nested object.
Case Json() {
    return {Make<JSONParser>({}),
            "{\"time\":\"2024-05-01T12:34:56.789Z\",\"level\":\"INFO\",\"thread\":\"worker-3\","
            "\"user\":{\"name\":\"juergen\",\"id\":4711},\"path\":\"/api/v1/items/987654\",\"status\":200,"
            "\"took\":0.875,\"ok\":true}",
            9};
}

// Five named groups.
Case Regex() {
    return {Make<RegexParser>({{L"format",
                                L"^(?<date>\\S+) (?<time>\\S+) (?<level>[A-Z]+) \\[(?<thread>[^\\]]+)\\] "
                                L"(?<message>.*)$"}}),
            "2024-05-01 12:34:56.789 INFO [worker-3] Request handled in 1234 ms, user=juergen.mueller "
            "path=/api/v1/items/987654 status=OK",
            5};
}

void RunParser(benchmark::State& state, const Case& c) {
    if (c.parser->Execute(c.entry, "").size() != c.fields) state.SkipWithError("unexpected field count");
    for (auto _ : state) benchmark::DoNotOptimize(c.parser->Execute(c.entry, ""));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.entry.size()));
}

void RunExecutor(benchmark::State& state, const Case& c) {
    const ParseExecutor executor(c.parser);
    if (executor.Execute(c.entry).size() != c.fields) state.SkipWithError("unexpected field count");
    for (auto _ : state) benchmark::DoNotOptimize(executor.Execute(c.entry));
    state.SetItemsProcessed(state.iterations());
}

void BM_CsvParser(benchmark::State& state) { RunParser(state, Csv()); }
void BM_CsvExecutor(benchmark::State& state) { RunExecutor(state, Csv()); }
void BM_LtsvParser(benchmark::State& state) { RunParser(state, Ltsv()); }
void BM_LtsvExecutor(benchmark::State& state) { RunExecutor(state, Ltsv()); }
void BM_JsonParser(benchmark::State& state) { RunParser(state, Json()); }
void BM_JsonExecutor(benchmark::State& state) { RunExecutor(state, Json()); }
void BM_RegexParser(benchmark::State& state) { RunParser(state, Regex()); }
void BM_RegexExecutor(benchmark::State& state) { RunExecutor(state, Regex()); }

// An expression the library gives up on, on an entry of range(0) bytes: the time one hostile
// entry can cost before it yields nothing.
void BM_RegexGivesUp(benchmark::State& state) {
    const auto parser = Make<RegexParser>({{L"format", L"(?<x>(a|aa)*b)"}});
    const std::string entry(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) benchmark::DoNotOptimize(parser->Execute(entry, ""));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CsvParser);
BENCHMARK(BM_CsvExecutor);
BENCHMARK(BM_LtsvParser);
BENCHMARK(BM_LtsvExecutor);
BENCHMARK(BM_JsonParser);
BENCHMARK(BM_JsonExecutor);
BENCHMARK(BM_RegexParser);
BENCHMARK(BM_RegexExecutor);
BENCHMARK(BM_RegexGivesUp)->Arg(150)->Arg(2000)->Arg(10000)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
