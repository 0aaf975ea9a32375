// Reading log text out of a zip archive: about 100 MB of 100-byte log lines in one deflated
// member, read to its end through the zip source reader's text stream (and, to separate the
// decoding, its byte stream). For comparison, `gzip -dc` on a gzip file of the same text.
// Throughput is given in bytes of uncompressed text per second.
#include "common/utils/PathUtils.h"
#include "importer/SourceReaderManager.h"

#include <benchmark/benchmark.h>
#include <minizip/zip.h>
#include <zlib.h>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

constexpr size_t kLineSize = 100;
constexpr size_t kTextSize = 100 * 1000 * 1000;

std::string MakeLogText() {
    const char* levels[] = {"INFO ", "DEBUG", "WARN ", "ERROR"};
    std::string text;
    text.reserve(kTextSize);
    char line[256];
    for (unsigned i = 0; text.size() < kTextSize; ++i) {
        int n =
            std::snprintf(line, sizeof line,
                          "2024-05-01 12:%02u:%02u.%03u %s [worker-%u] Request handled in %u ms, path=/api/v1/items/%u",
                          (i / 60000) % 60, (i / 1000) % 60, i % 1000, levels[i % 4], i % 8, (i * 7919) % 977, i);
        std::string padded(line, static_cast<size_t>(n));
        padded.resize(kLineSize - 1, ' ');
        text += padded;
        text += '\n';
    }
    text.resize(kTextSize);
    return text;
}

// The archives, written once into a folder of their own and removed at exit.
class Fixture {
public:
    Fixture() : _folder(fs::temp_directory_path() / fs::unique_path("orva-bench-zip-%%%%-%%%%")) {
        fs::create_directories(_folder);
        const std::string text = MakeLogText();
        WriteZip(text);
        WriteGzip(text);
    }
    ~Fixture() {
        boost::system::error_code ignored;
        fs::remove_all(_folder, ignored);
    }

    fs::path ZipPath() const { return _folder / "bundle.zip"; }
    fs::path GzipPath() const { return _folder / "app.log.gz"; }

private:
    void WriteZip(const std::string& text) const {
        zipFile zip = zipOpen64(ZipPath().c_str(), APPEND_STATUS_CREATE);
        zip_fileinfo info{};
        info.dosDate = (44u << 25) | (5u << 21) | (1u << 16);
        bool ok = zip != nullptr && zipOpenNewFileInZip64(zip, "logs/app.log", &info, nullptr, 0, nullptr, 0, nullptr,
                                                          Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        for (size_t at = 0; ok && at < text.size(); at += 1 << 20) {
            const size_t count = std::min<size_t>(1 << 20, text.size() - at);
            ok = zipWriteInFileInZip(zip, text.data() + at, static_cast<unsigned>(count)) == ZIP_OK;
        }
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
        ok = zip != nullptr && zipClose(zip, nullptr) == ZIP_OK && ok;
        if (!ok) throw std::runtime_error("cannot write the zip archive");
    }

    void WriteGzip(const std::string& text) const {
        gzFile gz = gzopen(GzipPath().c_str(), "wb6");
        bool ok = gz != nullptr;
        for (size_t at = 0; ok && at < text.size(); at += 1 << 20) {
            const size_t count = std::min<size_t>(1 << 20, text.size() - at);
            ok = gzwrite(gz, text.data() + at, static_cast<unsigned>(count)) == static_cast<int>(count);
        }
        ok = gz != nullptr && gzclose(gz) == Z_OK && ok;
        if (!ok) throw std::runtime_error("cannot write the gzip file");
    }

    fs::path _folder;
};

const Fixture& GetFixture() {
    static const Fixture fixture;
    return fixture;
}

void ZipTextStream(benchmark::State& state) {
    const Fixture& fixture = GetFixture();
    std::vector<wchar_t> buffer(65536);
    for (auto _ : state) {
        auto reader = SourceReaderManager::CreateReader(PathToWString(fixture.ZipPath()));
        SourceReaderInterface::FileInterface* file = reader->GetNextFile();
        std::wistream* text = file->OpenTextStream(L"UTF-8");
        size_t characters = 0;
        while (text->read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || text->gcount() > 0) {
            characters += static_cast<size_t>(text->gcount());
        }
        if (characters != kTextSize) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
}
BENCHMARK(ZipTextStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void ZipByteStream(benchmark::State& state) {
    const Fixture& fixture = GetFixture();
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        auto reader = SourceReaderManager::CreateReader(PathToWString(fixture.ZipPath()));
        SourceReaderInterface::FileInterface* file = reader->GetNextFile();
        std::istream* bytes = file->OpenByteStream();
        size_t count = 0;
        while (bytes->read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || bytes->gcount() > 0) {
            count += static_cast<size_t>(bytes->gcount());
        }
        if (count != kTextSize) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
}
BENCHMARK(ZipByteStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void GzipCommand(benchmark::State& state) {
    const std::string command = "gzip -dc '" + GetFixture().GzipPath().native() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("gzip -dc failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextSize));
}
BENCHMARK(GzipCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
