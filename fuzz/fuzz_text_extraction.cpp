// A log file's bytes decoded in a charset and split into entries at an event marker: the first
// bytes pick the charset, the marker and the buffer sizes, the rest is the file. Every entry
// must keep to the entry length limit.
#include "fuzz/FuzzSupport.h"
#include "importer/SeekableCodeConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const wchar_t* charset = fuzz::kCharsets[input.Choose(std::size(fuzz::kCharsets))];
    const wchar_t* marker = fuzz::kMarkers[input.Choose(std::size(fuzz::kMarkers))];
    // Small buffers put the edges of sequences and entries at every place.
    const size_t byteBuffer = 1 + input.Choose(64);
    const size_t area = 1 + input.Choose(64);
    std::istringstream bytes(input.Rest());
    TextStreamLayers layers;
    std::wistream* stream = layers.Open(bytes, charset, byteBuffer, area);
    FUZZ_CHECK(stream != nullptr);
    LogExtractor extractor(marker, [](LogExtractor::EntryList& entries) {
        for (const std::wstring& entry : entries) FUZZ_CHECK(Utf16Length(entry) <= LogExtractor::kMaxEntryUnits);
    });
    extractor.SetRetryCount(0);
    try {
        extractor.Extract(*stream);
    } catch (const std::exception&) {
        // A marker too complex to match ends the file with an error: reported, not a fault.
    }
    return 0;
}
