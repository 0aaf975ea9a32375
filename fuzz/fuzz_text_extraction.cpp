// A log file's bytes decoded in a charset and split into entries at an event marker: the first
// bytes pick the charset, the marker and the buffer sizes, the rest is the file. Every entry
// must keep to the entry length limit; a marker matched line by line must split the text exactly
// as the library's own search of the same marker does, and for UTF-8 the split straight from the
// bytes must give the same entries as the decoded text.
#include "common/utils/StringConv.h"
#include "fuzz/FuzzSupport.h"
#include "importer/SeekableCodeConverter.h"

#include <string>
#include <vector>

namespace {

struct Split {
    std::vector<std::wstring> entries;
    bool failed = false;  // a marker too complex to match ends the file with an error
};

Split Run(const std::string& bytes, const wchar_t* charset, const std::wstring& marker, size_t byteBuffer, size_t area,
          bool& lineByLine) {
    Split split;
    LogExtractor extractor(marker, [&split](LogExtractor::EntryList& entries) {
        for (const std::wstring& entry : entries) {
            FUZZ_CHECK(Utf16Length(entry) <= LogExtractor::kMaxEntryUnits);
            split.entries.push_back(entry);
        }
    });
    extractor.SetRetryCount(0);
    lineByLine = extractor.MatchesLineByLine();
    std::istringstream in(bytes);
    TextStreamLayers layers;
    std::wistream* stream = layers.Open(in, charset, byteBuffer, area);
    FUZZ_CHECK(stream != nullptr);
    try {
        extractor.Extract(*stream);
    } catch (const std::exception&) {
        split.failed = true;
    }
    return split;
}

// The same file split straight from its bytes; the entries stay UTF-8.
struct ByteSplit {
    std::vector<std::string> entries;
    bool failed = false;
};

ByteSplit RunOnBytes(const std::string& bytes, const std::wstring& marker) {
    ByteSplit split;
    LogExtractor extractor(marker, nullptr);
    extractor.SetUtf8Consumer([&split](LogExtractor::Utf8EntryList& entries) {
        split.entries.insert(split.entries.end(), entries.begin(), entries.end());
    });
    extractor.SetRetryCount(0);
    std::istringstream in(bytes);
    try {
        extractor.ExtractUtf8(in);
    } catch (const std::exception&) {
        split.failed = true;
    }
    return split;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const wchar_t* charset = fuzz::kCharsets[input.Choose(std::size(fuzz::kCharsets))];
    const std::wstring marker = fuzz::kMarkers[input.Choose(std::size(fuzz::kMarkers))];
    // Small buffers put the edges of sequences and entries at every place.
    const size_t byteBuffer = 1 + input.Choose(64);
    const size_t area = 1 + input.Choose(64);
    const std::string bytes = input.Rest();

    bool lineByLine = false;
    const Split split = Run(bytes, charset, marker, byteBuffer, area, lineByLine);
    if (lineByLine) {
        // A group around the marker keeps the library's search.
        bool wrappedLineByLine = true;
        const Split searched = Run(bytes, charset, L"(?:" + marker + L")", byteBuffer, area, wrappedLineByLine);
        FUZZ_CHECK(!wrappedLineByLine);
        FUZZ_CHECK(split.failed == searched.failed);
        FUZZ_CHECK(split.entries == searched.entries);
        if (std::wstring(charset) == L"UTF-8") {
            const ByteSplit fromBytes = RunOnBytes(bytes, marker);
            FUZZ_CHECK(split.failed == fromBytes.failed);
            FUZZ_CHECK(split.entries.size() == fromBytes.entries.size());
            for (size_t i = 0; i < split.entries.size(); ++i) {
                FUZZ_CHECK(wstring_to_utf8(split.entries[i]) == fromBytes.entries[i]);
            }
        }
    }
    return 0;
}
