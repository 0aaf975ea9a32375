// The per-entry cost of the two parsers that read most of a support bundle: the common-log-format
// parser on combined-format access-log entries and the syslog parser on classic syslog lines,
// each alone and as the collector runs it (the executor step that builds the event's field map).
#include "common/core/Config.h"
#include "common/parsers/BuiltInParsers.h"
#include "common/parsers/CLFParser.h"
#include "common/parsers/ParserManager.h"
#include "common/parsers/SyslogParser.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

const char kCombinedFormat[] = "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"";

const std::string kCombinedEntry =
    "203.0.113.42 - alice [10/Oct/2023:13:55:36 -0700] \"GET /api/v1/items/987654?page=2 HTTP/1.1\" 200 48213 "
    "\"https://shop.example.com/catalog\" \"Mozilla/5.0 (X11; Linux x86_64; rv:118.0) Gecko/20100101 Firefox/118.0\"\n";

const std::string kSyslogLine =
    "Oct 10 13:55:36 web-01 sshd[28172]: Accepted publickey for deploy from 198.51.100.7 port 52144 ssh2\n";

void SetItems(benchmark::State& state, const std::string& entry) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entry.size()));
}

void BM_CLFParserCombined(benchmark::State& state) {
    CLFParser parser;
    parser.Compile(kCombinedFormat);
    if (parser.Parse(kCombinedEntry).size() != 9) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(parser.Execute(kCombinedEntry, std::string()));
    SetItems(state, kCombinedEntry);
}
BENCHMARK(BM_CLFParserCombined);

void BM_SyslogParser(benchmark::State& state) {
    const SyslogParser parser;
    if (parser.Parse(kSyslogLine).size() != 2) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(parser.Execute(kSyslogLine, std::string()));
    SetItems(state, kSyslogLine);
}
BENCHMARK(BM_SyslogParser);

std::unique_ptr<ParseExecutor> Executor(const std::string& manifest, const wchar_t* name) {
    RegisterBuiltInParsers();
    ParserManager::ConfigureParsers(Config(manifest));
    auto executor = ParserManager::CreateParseExecutor(name, L"");
    if (!executor) std::abort();
    return executor;
}

// What the collector pays per entry: the parser plus the field map of the event.
void BM_CLFExecutorCombined(benchmark::State& state) {
    const std::string manifest = std::string("[parser|access]\nbase_parser = clf\nformat = ") + kCombinedFormat;
    const auto executor = Executor(manifest, L"access");
    for (auto _ : state) benchmark::DoNotOptimize(executor->Execute(kCombinedEntry));
    SetItems(state, kCombinedEntry);
}
BENCHMARK(BM_CLFExecutorCombined);

void BM_SyslogExecutor(benchmark::State& state) {
    const auto executor = Executor("", L"syslog");
    for (auto _ : state) benchmark::DoNotOptimize(executor->Execute(kSyslogLine));
    SetItems(state, kSyslogLine);
}
BENCHMARK(BM_SyslogExecutor);

}  // namespace
