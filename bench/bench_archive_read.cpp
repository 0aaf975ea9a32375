// Throughput of reading a log file inside a .tar.gz: about 100 MB of log text in 100-byte lines,
// read to its end through the source reader's wide text stream (gzip reader, nested tar reader,
// member byte stream, seekable code converter). For scale, the same archive decompressed by the
// gzip archive alone, and by the system's `gzip -dc` into /dev/null. Rates are of uncompressed
// bytes.
#include "bench/BenchmarkMain.h"
#include "common/utils/GzipArchive.h"
#include "common/utils/StringConv.h"
#include "importer/SourceReaderManager.h"
#include "tests/support/ArchiveBuilders.h"

#include <benchmark/benchmark.h>

#include <zlib.h>
#include <boost/filesystem.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kTextSize = 100u * 1000 * 1000;

// The archive in a folder of its own for the life of the program.
class Archive {
public:
    Archive()
        : _folder(boost::filesystem::temp_directory_path() /
                  boost::filesystem::unique_path("bench-archive-%%%%-%%%%")) {
        boost::filesystem::create_directories(_folder);
        _path = (_folder / "bundle.tar.gz").string();
        const std::string text = testarchive::LogText(kTextSize);
        testarchive::TarWriter::Entry entry("logs/app.log", "");
        entry.sizeField = static_cast<int64_t>(text.size());
        gzFile out = gzopen(_path.c_str(), "wb6");
        if (out == nullptr) throw std::runtime_error("cannot write " + _path);
        const std::string header = testarchive::TarWriter::Header(entry);
        gzwrite(out, header.data(), static_cast<unsigned>(header.size()));
        for (size_t offset = 0; offset < text.size(); offset += 1 << 20) {
            const size_t piece = std::min<size_t>(1 << 20, text.size() - offset);
            gzwrite(out, text.data() + offset, static_cast<unsigned>(piece));
        }
        const std::string padding((512 - text.size() % 512) % 512 + 1024, '\0');
        gzwrite(out, padding.data(), static_cast<unsigned>(padding.size()));
        gzclose(out);
    }
    ~Archive() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(_folder, ignored);
    }
    const std::string& Path() const { return _path; }

private:
    boost::filesystem::path _folder;
    std::string _path;
};

const Archive& TheArchive() {
    static const Archive archive;
    return archive;
}

void BM_TarGzTextStream(benchmark::State& state) {
    const std::wstring path = utf8_to_wstring(TheArchive().Path());
    std::vector<wchar_t> buffer(65536);
    size_t characters = 0;
    for (auto _ : state) {
        std::unique_ptr<SourceReaderInterface> reader = SourceReaderManager::CreateReader(path);
        SourceReaderInterface::FileInterface* file = reader->GetNextFile();
        if (file == nullptr) throw std::runtime_error("no file in the archive");
        std::wistream* stream = file->OpenTextStream(L"UTF-8");
        characters = 0;
        while (stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || stream->gcount() > 0) {
            characters += static_cast<size_t>(stream->gcount());
        }
        benchmark::DoNotOptimize(characters);
    }
    if (characters != kTextSize) state.SkipWithError("the text stream did not deliver the whole file");
    state.SetBytesProcessed(static_cast<int64_t>(kTextSize) * state.iterations());
}

void BM_GzipArchiveOnly(benchmark::State& state) {
    const std::wstring path = utf8_to_wstring(TheArchive().Path());
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        GzipArchive archive(path);
        size_t total = 0;
        while (uint32_t count = archive.Read(buffer.data(), static_cast<uint32_t>(buffer.size()))) total += count;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(kTextSize) * state.iterations());
}

void BM_GzipCommand(benchmark::State& state) {
    const std::string command = "gzip -dc '" + TheArchive().Path() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("gzip -dc failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(kTextSize) * state.iterations());
}

BENCHMARK(BM_TarGzTextStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GzipArchiveOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ORVA_BENCHMARK_MAIN_WITH_MIN_TIME("3")
