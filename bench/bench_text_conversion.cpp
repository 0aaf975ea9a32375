// Throughput of text decoding on log text: the decoding facets driven the way a file stream
// drives them (fixed-size byte chunks, a wide buffer of the same size), and the string
// conversions applied per log entry.
#include "common/utils/CodeCvtUTF16.h"
#include "common/utils/CodeCvtUTF8.h"
#include "common/utils/StringConv.h"

#include <benchmark/benchmark.h>

#include <cwchar>
#include <locale>
#include <string>
#include <vector>

namespace {

using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

// About 4 MiB of log lines; `mixed` puts non-ASCII text (accents, CJK, an emoji) into each line.
std::string MakeLogText(bool mixed) {
    const char* levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
    std::string text;
    for (unsigned i = 0; text.size() < (4u << 20); ++i) {
        text += "2024-05-01 12:34:";
        text += std::to_string(10 + i % 50);
        text += ".";
        text += std::to_string(100 + i % 900);
        text += " ";
        text += levels[i % 4];
        text += " [worker-";
        text += std::to_string(i % 8);
        text += "] Request handled in ";
        text += std::to_string(i % 977);
        text += " ms, user=";
        text += mixed ? "j\xC3\xBCrgen.m\xC3\xBCller" : "juergen.mueller";
        text += " path=/api/v1/items/";
        text += std::to_string(i);
        text += mixed ? " note=\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC"
                        "42 \xF0\x9F\x98\x80"
                      : " note=ok";
        text += " status=200\n";
    }
    return text;
}

const std::string& LogText(bool mixed) {
    static const std::string ascii = MakeLogText(false);
    static const std::string nonAscii = MakeLogText(true);
    return mixed ? nonAscii : ascii;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Decodes the whole input in chunks of `chunk` bytes into a wide buffer of `chunk` characters,
// carrying an unfinished sequence over to the next chunk as a stream buffer does.
void DecodeInChunks(benchmark::State& state, const Codecvt& cvt, const std::string& bytes) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<wchar_t> wide(chunk);
    for (auto _ : state) {
        std::mbstate_t mb{};
        size_t offset = 0;
        size_t decoded = 0;
        while (offset < bytes.size()) {
            const size_t n = std::min(chunk, bytes.size() - offset);
            const char* next = nullptr;
            wchar_t* toNext = nullptr;
            cvt.in(mb, bytes.data() + offset, bytes.data() + offset + n, next, wide.data(), wide.data() + chunk,
                   toNext);
            const size_t used = static_cast<size_t>(next - (bytes.data() + offset));
            decoded += static_cast<size_t>(toNext - wide.data());
            if (used == 0) break;  // cannot happen on this input; never spin
            offset += used;
        }
        benchmark::DoNotOptimize(decoded);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_Utf8FacetDecode(benchmark::State& state, bool mixed) {
    const std::locale loc(std::locale::classic(), new CodeCvtUTF8);
    DecodeInChunks(state, std::use_facet<Codecvt>(loc), LogText(mixed));
}

void BM_Utf16FacetDecode(benchmark::State& state, bool mixed) {
    const std::locale loc(std::locale::classic(), new orvagent::CodeCvtUTF16<wchar_t, 0x10FFFF, 5>);
    const Codecvt& cvt = std::use_facet<Codecvt>(loc);
    // The same log text as UTF-16LE bytes, encoded by the facet itself.
    const std::wstring wide = utf8_to_wstring(LogText(mixed));
    std::string bytes(wide.size() * 4, '\0');
    std::mbstate_t mb{};
    const wchar_t* fromNext = nullptr;
    char* toNext = nullptr;
    cvt.out(mb, wide.data(), wide.data() + wide.size(), fromNext, bytes.data(), bytes.data() + bytes.size(), toNext);
    bytes.resize(static_cast<size_t>(toNext - bytes.data()));
    DecodeInChunks(state, cvt, bytes);
}

void BM_Utf8ToWstringPerLine(benchmark::State& state, bool mixed) {
    const std::vector<std::string> lines = SplitLines(LogText(mixed));
    size_t bytes = 0;
    for (const auto& line : lines) bytes += line.size();
    for (auto _ : state) {
        for (const auto& line : lines) benchmark::DoNotOptimize(utf8_to_wstring(line));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_WstringToUtf8PerLine(benchmark::State& state, bool mixed) {
    std::vector<std::wstring> lines;
    size_t bytes = 0;
    for (const auto& line : SplitLines(LogText(mixed))) {
        lines.push_back(utf8_to_wstring(line));
        bytes += line.size();
    }
    for (auto _ : state) {
        for (const auto& line : lines) benchmark::DoNotOptimize(wstring_to_utf8(line));
    }
    // Counted in UTF-8 bytes produced, to compare with the decoding figures.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Utf8ToWstringWhole(benchmark::State& state, bool mixed) {
    const std::string& text = LogText(mixed);
    for (auto _ : state) benchmark::DoNotOptimize(utf8_to_wstring(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Utf8FacetDecode, ascii_heavy, false)->Arg(4096)->Arg(16384);
BENCHMARK_CAPTURE(BM_Utf8FacetDecode, mixed, true)->Arg(4096)->Arg(16384);
BENCHMARK_CAPTURE(BM_Utf16FacetDecode, ascii_heavy, false)->Arg(4096)->Arg(16384);
BENCHMARK_CAPTURE(BM_Utf16FacetDecode, mixed, true)->Arg(4096)->Arg(16384);
BENCHMARK_CAPTURE(BM_Utf8ToWstringPerLine, ascii_heavy, false);
BENCHMARK_CAPTURE(BM_Utf8ToWstringPerLine, mixed, true);
BENCHMARK_CAPTURE(BM_Utf8ToWstringWhole, ascii_heavy, false);
BENCHMARK_CAPTURE(BM_WstringToUtf8PerLine, ascii_heavy, false);
BENCHMARK_CAPTURE(BM_WstringToUtf8PerLine, mixed, true);
