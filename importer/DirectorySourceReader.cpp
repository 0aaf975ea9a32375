#include "importer/DirectorySourceReader.h"

#include "common/platform/Console.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <utility>

namespace fs = boost::filesystem;

DirectorySourceReader::File::File(fs::path path, std::wstring root)
    : FileInterface(LastWriteTimeUtc(path), fs::file_size(path)),
      _path(std::move(path)),
      _name(PathToWString(WithoutLongPathPrefix(_path))),
      _root(std::move(root)) {}

std::wstring DirectorySourceReader::File::GetFileName() const { return _name; }

std::wstring DirectorySourceReader::File::DisplayName() const {
    return PathToWString(MakeRelativePath(WithoutLongPathPrefix(_path), ToPath(_root)));
}

std::wistream* DirectorySourceReader::File::OpenTextStream(const std::wstring& charset) {
    return _streams.OpenTextStream(_path, DisplayName(), charset);
}

std::istream* DirectorySourceReader::File::OpenByteStream() { return _streams.OpenByteStream(_path, DisplayName()); }

DirectorySourceReader::DirectorySourceReader(const std::wstring& path)
    : SourceReaderBase(path, boost::posix_time::ptime(), nullptr), _iterator(ToPath(path)) {
    _modificationTime = LastWriteTimeUtc(ToPath(path));
}

DirectorySourceReader::~DirectorySourceReader() { ReleaseFiles(); }

std::unique_ptr<SourceReaderInterface::FileInterface> DirectorySourceReader::ReadNextFile() {
    fs::path path;
    if (!_iterator.GetNextFile(path)) return nullptr;
    boost::this_thread::interruption_point();
    return std::make_unique<File>(path, _name);
}

std::istream* DirectorySourceReader::OpenArchiveBytes(FileInterface& file) {
    try {
        return file.OpenByteStream();
    } catch (const std::exception& error) {
        const std::wstring message =
            L"Error: Failed to read data from \"" + file.GetFileName() + L"\": " + utf8_to_wstring(error.what());
        LOG_ERROR << message;
        ConsoleWriteLine(message);
        return nullptr;
    }
}
