// An archive given as the source on the command line: its first byte picks the type (zip, gzip,
// tgz, tar), the next ones how its files are read, and the rest is the archive file.
#include "fuzz/FuzzSupport.h"
#include "importer/SourceReaderManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DiscardConsoleOutput();
    fuzz::Input input(data, size);
    const char* extension = fuzz::kArchiveExtensions[input.Choose(std::size(fuzz::kArchiveExtensions))];
    const size_t seed = input.Choose(256);
    const std::string bytes = input.Rest();
    const boost::filesystem::path path = fuzz::WriteScratchFile(std::string("source") + extension, bytes);
    std::unique_ptr<SourceReaderInterface> reader;
    try {
        reader = SourceReaderManager::CreateReader(utf8_to_wstring(path.string()));
    } catch (const std::exception&) {
        return 0;  // an archive that cannot be opened is reported as the source's error
    }
    FUZZ_CHECK(reader != nullptr);
    // The reading choices come again from the archive's own bytes, so they vary with it.
    fuzz::Input choices(reinterpret_cast<const uint8_t*>(bytes.data()) + seed % (bytes.size() + 1),
                        bytes.size() - seed % (bytes.size() + 1));
    fuzz::WalkSource(*reader, choices);
    return 0;
}
