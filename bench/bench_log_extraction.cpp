// Throughput of log extraction: a UTF-8 file of 100-byte lines decoded through a wide file
// stream with the UTF-8 facet and split into entries, with a line marker and a timestamp
// marker; the same text from a wide string stream shows the extractor's own share, and from the
// file's bytes through the byte extractor what skipping the wide text saves.
#include "common/core/LogExtractor.h"
#include "common/utils/CodeCvtUTF8.h"
#include "common/utils/StringConv.h"
#include "importer/FileSourceReader.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <fstream>
#include <istream>
#include <streambuf>
#include <string>

namespace {

constexpr size_t kLines = 320000;  // 32 MB

std::string MakeText() {
    std::string text;
    text.reserve(kLines * 100);
    char line[128];
    for (size_t i = 0; i < kLines; ++i) {
        const int length =
            std::snprintf(line, sizeof line, "2024-01-15 12:%02zu:%02zu.%03zu INFO [worker-%zu] request %zu done",
                          i / 60 % 60, i % 60, i % 1000, i % 8, i);
        std::string row(line, static_cast<size_t>(length));
        row.resize(99, '.');
        if (i % 7 == 0) row.replace(60, 2, "\xC3\xA9");  // some text beyond ASCII
        text += row;
        text += '\n';
    }
    return text;
}

const std::string& Text() {
    static const std::string text = MakeText();
    return text;
}

// The text in a file of its own for the life of the program.
class TextFile {
public:
    TextFile()
        : _path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("bench-extract-%%%%-%%%%")) {
        std::ofstream(_path.string(), std::ios::binary) << Text();
    }
    ~TextFile() {
        boost::system::error_code ignored;
        boost::filesystem::remove(_path, ignored);
    }
    std::string Path() const { return _path.string(); }

private:
    boost::filesystem::path _path;
};

const TextFile& File() {
    static const TextFile file;
    return file;
}

void Report(benchmark::State& state, size_t entries, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(entries) * state.iterations(), benchmark::Counter::kIsRate);
}

void ExtractFile(benchmark::State& state, const wchar_t* marker) {
    const std::string path = File().Path();
    size_t entries = 0;
    LogExtractor extractor(marker, [&entries](LogExtractor::EntryList& list) { entries += list.size(); });
    extractor.SetRetryCount(0);
    for (auto _ : state) {
        entries = 0;
        std::wifstream stream;
        stream.imbue(std::locale(std::locale::classic(), new CodeCvtUTF8));
        stream.open(path, std::ios::binary);
        extractor.Extract(stream);
    }
    Report(state, entries, Text().size());
}

// The program's own road: the single-file reader's text stream (byte stream, seekable code
// converter, wide stream buffer) into the extractor.
void ExtractSourceTextStream(benchmark::State& state, const wchar_t* marker) {
    const std::wstring path = utf8_to_wstring(File().Path());
    size_t entries = 0;
    LogExtractor extractor(marker, [&entries](LogExtractor::EntryList& list) { entries += list.size(); });
    extractor.SetRetryCount(0);
    for (auto _ : state) {
        entries = 0;
        FileSourceReader reader(path);
        std::wistream* stream = reader.GetNextFile()->OpenTextStream(L"UTF-8");
        extractor.Extract(*stream);
    }
    Report(state, entries, Text().size());
}

// The same file through its byte stream and the byte extractor: UTF-8 entries with no wide text
// in between (the collector's road for UTF-8 files with such markers).
void ExtractSourceBytes(benchmark::State& state, const wchar_t* marker) {
    const std::wstring path = utf8_to_wstring(File().Path());
    size_t entries = 0;
    LogExtractor extractor(marker, {});
    extractor.SetUtf8Consumer([&entries](LogExtractor::Utf8EntryList& list) { entries += list.size(); });
    extractor.SetRetryCount(0);
    for (auto _ : state) {
        entries = 0;
        FileSourceReader reader(path);
        std::istream* stream = reader.GetNextFile()->OpenByteStream();
        extractor.ExtractUtf8(*stream);
    }
    Report(state, entries, Text().size());
}

// Reads wide text in place, without the copy a string stream makes.
class WideView : public std::wstreambuf {
public:
    explicit WideView(std::wstring& text) { setg(text.data(), text.data(), text.data() + text.size()); }
};

void ExtractWideString(benchmark::State& state, const wchar_t* marker) {
    std::wstring wide = utf8_to_wstring(Text());
    size_t entries = 0;
    LogExtractor extractor(marker, [&entries](LogExtractor::EntryList& list) { entries += list.size(); });
    extractor.SetRetryCount(0);
    for (auto _ : state) {
        entries = 0;
        WideView view(wide);
        std::wistream stream(&view);
        extractor.Extract(stream);
    }
    Report(state, entries, Text().size());
}

void BM_ExtractUtf8File_LineMarker(benchmark::State& state) { ExtractFile(state, L"^"); }
void BM_ExtractUtf8File_TimestampMarker(benchmark::State& state) { ExtractFile(state, L"^\\d{4}-\\d{2}-\\d{2}"); }
void BM_ExtractSourceTextStream_LineMarker(benchmark::State& state) { ExtractSourceTextStream(state, L"^"); }
void BM_ExtractSourceTextStream_TimestampMarker(benchmark::State& state) {
    ExtractSourceTextStream(state, L"^\\d{4}-\\d{2}-\\d{2}");
}
void BM_ExtractSourceBytes_LineMarker(benchmark::State& state) { ExtractSourceBytes(state, L"^"); }
void BM_ExtractSourceBytes_TimestampMarker(benchmark::State& state) {
    ExtractSourceBytes(state, L"^\\d{4}-\\d{2}-\\d{2}");
}
void BM_ExtractWideString_LineMarker(benchmark::State& state) { ExtractWideString(state, L"^"); }
void BM_ExtractWideString_TimestampMarker(benchmark::State& state) {
    ExtractWideString(state, L"^\\d{4}-\\d{2}-\\d{2}");
}

BENCHMARK(BM_ExtractUtf8File_LineMarker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractUtf8File_TimestampMarker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractSourceTextStream_LineMarker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractSourceTextStream_TimestampMarker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractSourceBytes_LineMarker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractSourceBytes_TimestampMarker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractWideString_LineMarker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractWideString_TimestampMarker)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
