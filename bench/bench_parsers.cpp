// The per-entry parsing cost of the collector thread: the automatic parser (the default parser
// of every bundle without a manifest) on a typical entry and on one that gives it nothing to find,
// the key=value parser alone, timestamp detection on a leading ISO timestamp, and the whole
// executor step that turns the fields into the event's field map.
#include "common/core/Config.h"
#include "common/parsers/AutoParser.h"
#include "common/parsers/BuiltInParsers.h"
#include "common/parsers/KVParser.h"
#include "common/parsers/ParserManager.h"
#include "common/parsers/TimestampDetector.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// A timestamp and five key=value pairs, 150 bytes.
const std::string kTypicalEntry =
    "2024-05-01 12:34:56.789 INFO Request handled user=juergen.mueller path=/api/v1/items/987654 "
    "status=200 duration=1234 client=\"10.1.2.3 (edge)\"\n";

// The same length without a date or a pair: every delimiter is a candidate, and the whole text
// is searched for an '='.
const std::string kNothingToFind =
    "Worker thread finished its queue, flushing buffers to disk; the next batch starts after the "
    "scheduler wakes up again, see the previous lines for details\n";

void SetItems(benchmark::State& state, const std::string& entry) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entry.size()));
}

void BM_AutoParserTypicalEntry(benchmark::State& state) {
    const AutoParser parser;
    for (auto _ : state) benchmark::DoNotOptimize(parser.Execute(kTypicalEntry, std::string()));
    SetItems(state, kTypicalEntry);
}
BENCHMARK(BM_AutoParserTypicalEntry);

void BM_AutoParserNothingToFind(benchmark::State& state) {
    const AutoParser parser;
    for (auto _ : state) benchmark::DoNotOptimize(parser.Execute(kNothingToFind, std::string()));
    SetItems(state, kNothingToFind);
}
BENCHMARK(BM_AutoParserNothingToFind);

void BM_KVParserTypicalEntry(benchmark::State& state) {
    const KVParser parser(KVParser::kDefaultDelimiterText);
    for (auto _ : state) benchmark::DoNotOptimize(parser.Execute(kTypicalEntry, std::string()));
    SetItems(state, kTypicalEntry);
}
BENCHMARK(BM_KVParserTypicalEntry);

void DetectLeadingTimestamp(benchmark::State& state, const std::string& entry) {
    for (auto _ : state) {
        std::string_view text = entry;
        benchmark::DoNotOptimize(DetectTimestamp(text));
    }
    SetItems(state, entry);
}

// Local time: the cached local offset is read on every call.
void BM_DetectTimestampLocal(benchmark::State& state) { DetectLeadingTimestamp(state, kTypicalEntry); }
BENCHMARK(BM_DetectTimestampLocal);

void BM_DetectTimestampZoned(benchmark::State& state) {
    DetectLeadingTimestamp(state, "2024-05-01T12:34:56.789Z INFO Request handled");
}
BENCHMARK(BM_DetectTimestampZoned);

// What the collector pays per entry: the automatic parser plus the field map of the event.
void BM_AutoParserExecutorTypicalEntry(benchmark::State& state) {
    RegisterBuiltInParsers();
    ParserManager::ConfigureParsers(Config(""));
    const auto executor = ParserManager::CreateParseExecutor(L"auto", L"");
    if (!executor) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(executor->Execute(kTypicalEntry));
    SetItems(state, kTypicalEntry);
}
BENCHMARK(BM_AutoParserExecutorTypicalEntry);

}  // namespace
