// An archive met inside a bundle, between two good log files of a folder: its first byte picks
// the type, the rest is the archive. Whatever the archive holds, both good files must be read
// whole, with their exact text.
#include "fuzz/FuzzSupport.h"
#include "importer/DirectorySourceReader.h"

namespace {

const std::string kFirstGood = "2024-01-02 03:04:05 first good entry\nsecond line\n";
const std::string kLastGood = "2024-01-02 03:04:06 last good entry\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DiscardConsoleOutput();
    fuzz::Input input(data, size);
    const char* extension = fuzz::kArchiveExtensions[input.Choose(std::size(fuzz::kArchiveExtensions))];
    const std::string bytes = input.Rest();
    const boost::filesystem::path folder = fuzz::ScratchFolder() / "bundle";
    boost::filesystem::remove_all(folder);
    boost::filesystem::create_directories(folder);
    // The walk is in name order: the archive lies between the two.
    boost::filesystem::create_directories(folder / "a");
    std::ofstream(folder.string() + "/a/good-first.log", std::ios::binary) << kFirstGood;
    std::ofstream(folder.string() + "/m" + extension, std::ios::binary) << bytes;
    boost::filesystem::create_directories(folder / "z");
    std::ofstream(folder.string() + "/z/good-last.log", std::ios::binary) << kLastGood;

    DirectorySourceReader reader(utf8_to_wstring(folder.string()));
    fuzz::Input choices(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const auto complete = fuzz::WalkSource(reader, choices);
    const std::wstring root = utf8_to_wstring(folder.string());
    const auto first = complete.find(root + L"/a/good-first.log");
    const auto last = complete.find(root + L"/z/good-last.log");
    FUZZ_CHECK(first != complete.end() && first->second == utf8_to_wstring(kFirstGood));
    FUZZ_CHECK(last != complete.end() && last->second == utf8_to_wstring(kLastGood));
    return 0;
}
