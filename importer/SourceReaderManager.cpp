#include "importer/SourceReaderManager.h"

#include "common/flatlog/FLogConfig.h"
#include "common/platform/Console.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "common/utils/StringUtils.h"
#include "importer/DirectorySourceReader.h"
#include "importer/FileSourceReader.h"
#include "importer/GzipSourceReader.h"
#include "importer/TarSourceReader.h"
#include "importer/ZipSourceReader.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace {

using ReaderPointer = std::unique_ptr<SourceReaderInterface>;

// How one archive type is read: from a path (a source named on the command line) or from the
// byte stream of a file inside another source.
struct ArchiveReaderType {
    std::wstring extension;  // lower case, with its dot
    SourceReaderManager::PathReaderFactory fromPath;
    SourceReaderManager::StreamReaderFactory fromStream;
};

template <class Reader>
ArchiveReaderType ReaderFor(const wchar_t* extension) {
    return {
        extension, [](const std::wstring& path) -> ReaderPointer { return std::make_unique<Reader>(path); },
        [](const std::wstring& name, const boost::posix_time::ptime& modificationTime,
           std::istream* stream) -> ReaderPointer { return std::make_unique<Reader>(name, modificationTime, stream); }};
}

// Each archive reader adds its rows here (and its header above), for example
//     ReaderFor<GzipSourceReader>(L".gz"), ReaderFor<GzipSourceReader>(L".tgz"),
const std::vector<ArchiveReaderType>& ArchiveReaderTypes() {
    static const std::vector<ArchiveReaderType> types = {
        ReaderFor<ZipSourceReader>(L".zip"),
        ReaderFor<GzipSourceReader>(L".gz"),
        ReaderFor<GzipSourceReader>(L".tgz"),
        ReaderFor<TarSourceReader>(L".tar"),
    };
    return types;
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// From the file name's last '.' on, with A-Z lower-cased; "", "." and ".." have none.
std::wstring LowerExtension(const std::wstring& path) {
    const std::wstring name = FileNameOf(path);
    if (name == L"." || name == L"..") return std::wstring();
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return std::wstring();
    std::wstring extension = name.substr(dot);
    AsciiToLower(extension);
    return extension;
}

bool IsArchiveExtension(const std::wstring& extension) {
    for (const ArchiveReaderType& type : ArchiveReaderTypes()) {
        if (extension == type.extension) return true;
    }
    return false;
}

std::vector<ArchiveReaderType>& TestReaderTypes() {
    static std::vector<ArchiveReaderType> types;
    return types;
}

const ArchiveReaderType* FindArchiveReaderType(const std::wstring& extension) {
    for (const ArchiveReaderType& type : TestReaderTypes()) {
        if (extension == type.extension) return &type;
    }
    for (const ArchiveReaderType& type : ArchiveReaderTypes()) {
        if (extension == type.extension) return &type;
    }
    return nullptr;
}

[[noreturn]] void ThrowNoReader(const std::wstring& extension) {
    throw std::runtime_error("Archives of type " + wstring_to_utf8(extension) + " cannot be opened.");
}

ReaderPointer OpenArchive(const std::wstring& extension, const std::wstring& path) {
    const ArchiveReaderType* type = FindArchiveReaderType(extension);
    if (type == nullptr || type->fromPath == nullptr) ThrowNoReader(extension);
    return type->fromPath(path);
}

ReaderPointer OpenNestedArchive(const std::wstring& extension, const std::wstring& name,
                                const boost::posix_time::ptime& modificationTime, std::istream* stream) {
    const ArchiveReaderType* type = FindArchiveReaderType(extension);
    if (type == nullptr || type->fromStream == nullptr) ThrowNoReader(extension);
    return type->fromStream(name, modificationTime, stream);
}

// Archives nested in archives are read up to this depth, so that a hostile bundle (an archive
// that holds itself) cannot exhaust the stack or memory.
constexpr int kMaxNestedArchives = 16;

// How many nested readers enclose the reader that is handing out files on this thread.
thread_local int t_nestedDepth = 0;

// A nested reader that sets that depth while it hands out files, so that the readers it asks for
// know how deep they lie.
class DepthCountingReader : public SourceReaderInterface {
public:
    DepthCountingReader(ReaderPointer reader, int depth)
        : SourceReaderInterface(reader->GetName(), reader->GetModificationTime()),
          _reader(std::move(reader)),
          _depth(depth) {}

    FileInterface* GetNextFile() override {
        struct Restore {
            int depth;
            ~Restore() { t_nestedDepth = depth; }
        } restore{t_nestedDepth};
        t_nestedDepth = _depth;
        return _reader->GetNextFile();
    }

private:
    ReaderPointer _reader;
    int _depth;
};

const FileNameFilter& DefaultFileFilter() {
    static const std::wstring pattern = L"*.log*;*.txt*";
    static const FileNameFilter filter(pattern, L"");
    return filter;
}

}  // namespace

namespace SourceReaderManager {

bool IsArchive(const std::wstring& path) { return IsArchiveExtension(LowerExtension(path)); }

bool IsLogOrTextFile(const std::wstring& path) { return DefaultFileFilter().Matches(FileNameOf(path)); }

std::unique_ptr<SourceReaderInterface> CreateReader(const std::wstring& path) {
    const fs::path native = ToPath(path);
    if (!fs::exists(native)) throw std::runtime_error("Source \"" + native.string() + "\" does not exist.");
    try {
        if (fs::is_directory(native)) return std::make_unique<DirectorySourceReader>(path);
        const std::wstring extension = LowerExtension(path);
        if (IsArchiveExtension(extension)) return OpenArchive(extension, path);
        if (IsLogOrTextFile(path)) return std::make_unique<FileSourceReader>(path);
        return nullptr;
    } catch (const std::exception& error) {
        throw std::runtime_error("Failed to read data from \"" + native.string() + "\": " + error.what());
    }
}

std::unique_ptr<SourceReaderInterface> CreateNestedReader(const std::wstring& name,
                                                          const boost::posix_time::ptime& modificationTime,
                                                          std::istream* stream) {
    if (stream == nullptr) return nullptr;
    try {
        const std::wstring extension = LowerExtension(name);
        if (!IsArchiveExtension(extension)) return nullptr;
        const int depth = t_nestedDepth + 1;
        if (depth > kMaxNestedArchives) {
            const std::wstring message = L"Skipping archive \"" + name + L"\": nested deeper than " +
                                         std::to_wstring(kMaxNestedArchives) + L" archives.";
            LOG_ERROR << message;
            ConsoleWriteLine(message);
            return nullptr;
        }
        ReaderPointer reader = OpenNestedArchive(extension, name, modificationTime, stream);
        if (!reader) return nullptr;
        return std::make_unique<DepthCountingReader>(std::move(reader), depth);
    } catch (const std::exception& error) {
        const std::wstring message =
            L"Error: Failed to read data from \"" + name + L"\": " + utf8_to_wstring(error.what());
        LOG_ERROR << message;
        ConsoleWriteLine(message);
        return nullptr;
    }
}

void SetArchiveReaderForTesting(const std::wstring& extension, PathReaderFactory fromPath,
                                StreamReaderFactory fromStream) {
    std::vector<ArchiveReaderType>& types = TestReaderTypes();
    types.erase(std::remove_if(types.begin(), types.end(),
                               [&](const ArchiveReaderType& type) { return type.extension == extension; }),
                types.end());
    if (fromPath != nullptr || fromStream != nullptr) types.push_back({extension, fromPath, fromStream});
}

}  // namespace SourceReaderManager
