// What the fuzz harnesses share: the layout of their inputs (the seed maker writes what the
// harnesses read), a check that ends the run on a broken promise, the parsers' set-up, a scratch
// folder, and the walk of a source reader in the ways the collector reads files.
#pragma once

#include "common/core/LogExtractor.h"
#include "common/parsers/BuiltInParsers.h"
#include "common/platform/Console.h"
#include "common/utils/StringConv.h"
#include "importer/SourceReaderInterface.h"
#include "tests/support/PinnedTimestampClock.h"

#include <boost/filesystem.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

// A promise of the code under test that the input broke: libFuzzer saves the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace fuzz {

// Choices an input makes with its leading bytes.
inline const char* const kArchiveExtensions[] = {".zip", ".gz", ".tgz", ".tar"};
inline const wchar_t* const kCharsets[] = {L"UTF-8", L"UTF-16LE", L"UTF-16BE", L"windows-1252"};
// Markers that leave different amounts of text unread when a read fails.
inline const wchar_t* const kMarkers[] = {L"^",     L"^\\d{4}-\\d\\d-\\d\\d ", L"$",
                                          L"(?=.)", L"value \\d+9 ",           L"^[A-Z][a-z]{2} [ \\d]\\d"};

// Reads the input from the front: single choices, then the rest as bytes.
class Input {
public:
    Input(const uint8_t* data, size_t size) : _data(data), _size(size) {}

    // One of `count` choices; 0 once the input is used up.
    size_t Choose(size_t count) {
        if (_size == 0) return 0;
        --_size;
        return *_data++ % count;
    }
    std::string Rest() { return std::string(RestView()); }
    // The rest as a view of the input's own bytes: a read past its end leaves the input's block.
    std::string_view RestView() {
        const std::string_view rest(reinterpret_cast<const char*>(_data), _size);
        _data += _size;
        _size = 0;
        return rest;
    }
    // The bytes before the first `delimiter`, which is used up with them; empty, and nothing
    // used up, when there is no such byte.
    std::string_view TakeUntil(char delimiter) {
        const void* found = _size != 0 ? std::memchr(_data, delimiter, _size) : nullptr;
        if (found == nullptr) return std::string_view();
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(found) - _data);
        const std::string_view taken(reinterpret_cast<const char*>(_data), length);
        _data += length + 1;
        _size -= length + 1;
        return taken;
    }

private:
    const uint8_t* _data;
    size_t _size;
};

// Console lines (skipped and damaged files) would drown the fuzzer's own output.
inline void DiscardConsoleOutput() {
    static std::ostringstream sink;
    SetConsoleOutputForTesting(&sink);
    sink.str(std::string());
}

// Timestamps without a zone or a year must not depend on the day the fuzzer runs: the zone (one
// with a half-hour offset and summer time) and "now" are pinned for the whole process.
inline void PinTimestampClock() {
    static PinnedTimestampClock clock("NST3:30NDT,M3.2.0,M11.1.0", "2016-02-29 23:30:00");
}

// Every built-in parser registered, json included (as with its feature switch on), and the
// timestamp clock pinned.
inline void RegisterParsers() {
    PinTimestampClock();
    static const bool registered = [] {
        RegisterBuiltInParsers();
        RegisterListedParser(L"json");
        return true;
    }();
    (void)registered;
}

// A folder of this process's own, removed when the process ends normally.
inline const boost::filesystem::path& ScratchFolder() {
    static const boost::filesystem::path folder = [] {
        const boost::filesystem::path path =
            boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("orva-fuzz-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path);
        std::atexit([] {
            boost::system::error_code error;
            boost::filesystem::remove_all(ScratchFolder(), error);
        });
        return path;
    }();
    return folder;
}

inline boost::filesystem::path WriteScratchFile(const std::string& name, const std::string& bytes) {
    const boost::filesystem::path path = ScratchFolder() / name;
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Past this many characters only good files are still read: archives may inflate without end.
constexpr size_t kCharacterCap = size_t(8) << 20;

// Reads every file the reader hands out, in one of the ways the collector does: plainly or
// through the log extractor, in the charset the input chooses; files named "good-..." plainly
// in UTF-8. Returns the text of the files read plainly to their end, by name. Every file name
// must begin with the reader's.
inline std::map<std::wstring, std::wstring> WalkSource(SourceReaderInterface& reader, Input& choices) {
    std::map<std::wstring, std::wstring> complete;
    const std::wstring prefix = reader.GetName() + L"/";
    size_t characters = 0;
    while (SourceReaderInterface::FileInterface* file = reader.GetNextFile()) {
        const std::wstring name = file->GetFileName();
        FUZZ_CHECK(name.compare(0, prefix.size(), prefix) == 0);
        file->GetModificationTime();
        try {
            if (choices.Choose(2) == 1) file->GetFileSize();
        } catch (const std::exception&) {
        }
        const bool good = name.find(L"/good-") != std::wstring::npos;
        if (!good && characters >= kCharacterCap) continue;
        std::wistream* stream = nullptr;
        try {
            stream = file->OpenTextStream(good ? L"UTF-8" : kCharsets[choices.Choose(std::size(kCharsets))]);
        } catch (const std::exception&) {
        }
        if (stream == nullptr) continue;
        std::wstring text;
        try {
            if (!good && choices.Choose(2) == 1) {
                LogExtractor extractor(kMarkers[choices.Choose(std::size(kMarkers))],
                                       [&](LogExtractor::EntryList& entries) {
                                           for (const std::wstring& entry : entries) characters += entry.size();
                                       });
                extractor.SetRetryCount(0);
                extractor.Extract(*stream);
                continue;
            }
            wchar_t buffer[4096];
            while (good || characters < kCharacterCap) {
                stream->read(buffer, std::size(buffer));
                const auto got = static_cast<size_t>(stream->gcount());
                text.append(buffer, got);
                characters += got;
                if (!*stream) break;
            }
            if (stream->eof()) complete[name] = text;
        } catch (const std::exception&) {
        }
    }
    return complete;
}

}  // namespace fuzz
