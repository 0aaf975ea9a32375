// Assembling events as the collector does for every extracted entry: CreateFLogEvent with a
// section that parses with the automatic parser, drops events by a black list of two
// comparisons, adds two tags and excludes one field. The collector's budget is 2.9 us per entry,
// about 1 us of it for parsing; the target here is 400,000 entries/s on one core.
#include "common/core/Config.h"
#include "common/core/EventAssemblerFactory.h"
#include "common/parsers/BuiltInParsers.h"
#include "common/parsers/ParserManager.h"

#include <benchmark/benchmark.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <string>

namespace {

const std::wstring kEntry =
    L"2024-05-01 12:34:56,789 INFO [worker-3] user=juergen.mueller action=checkout status=200 "
    L"duration=1234 path=/api/v1/items/987654 thread=pool-7";

const boost::posix_time::ptime kNow(boost::gregorian::date(2024, 5, 1), boost::posix_time::hours(13));

std::unique_ptr<EventAssembler> MakeAssembler(const wchar_t* parser, const wchar_t* blacklist) {
    RegisterBuiltInParsers();
    RegisterBuiltInEventTypes();
    ParserManager::ConfigureParsers(Config(""));
    Config::Tree section;
    section.push_back({L"parser", Config::Tree(parser)});
    section.push_back({L"blacklist", Config::Tree(blacklist)});
    section.push_back({L"tags", Config::Tree(L"{\"env\" : \"prod\", \"dc\" : \"eu-1\"}")});
    section.push_back({L"exclude_fields", Config::Tree(L"thread")});
    EventAssemblerFactory factory;
    return factory.CreateEventAssembler(section, L"filelog|bench");
}

void Run(benchmark::State& state, EventAssembler& assembler) {
    size_t kept = 0;
    for (auto _ : state) {
        std::shared_ptr<Event> event = CreateFLogEvent(kEntry, "logs/app.log", "host-1", kNow, assembler);
        kept += event ? 1 : 0;
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["kept"] = benchmark::Counter(static_cast<double>(kept), benchmark::Counter::kAvgIterations);
}

void BM_CreateFLogEventAuto(benchmark::State& state) {
    const auto assembler = MakeAssembler(L"auto", L"action == \"logout\" or status >= 500");
    if (!assembler->GetParser()) {
        state.SkipWithError("the auto parser is not registered");
        return;
    }
    Run(state, *assembler);
}
BENCHMARK(BM_CreateFLogEventAuto);

// The same section without a parser: what assembly itself costs around the parser.
void BM_CreateFLogEventNoParser(benchmark::State& state) {
    const auto assembler = MakeAssembler(L"", L"filepath == \"other.log\" or hostname == \"host-2\"");
    Run(state, *assembler);
}
BENCHMARK(BM_CreateFLogEventNoParser);

// A black list on a field the entries lack: every evaluation meets an undefined identifier and
// keeps the event, as for the entries of a bundle's files without that field.
void BM_CreateFLogEventMissingField(benchmark::State& state) {
    const auto assembler = MakeAssembler(L"", L"level == \"DEBUG\"");
    Run(state, *assembler);
}
BENCHMARK(BM_CreateFLogEventMissingField);

}  // namespace
