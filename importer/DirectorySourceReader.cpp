#include "importer/DirectorySourceReader.h"

#include "common/platform/Console.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "importer/SourceReaderManager.h"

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
    : SourceReaderInterface(path, boost::posix_time::ptime()), _iterator(ToPath(path)) {
    _modificationTime = LastWriteTimeUtc(ToPath(path));
}

DirectorySourceReader::~DirectorySourceReader() {
    // The nested reader reads the current file's byte stream: it goes first.
    _nestedReader.reset();
    _currentFile.reset();
}

SourceReaderInterface::FileInterface* DirectorySourceReader::GetNextFile() {
    if (_nestedReader) {
        if (FileInterface* file = _nestedReader->GetNextFile()) return file;
        _nestedReader.reset();
    }
    _currentFile.reset();
    fs::path path;
    while (_iterator.GetNextFile(path)) {
        boost::this_thread::interruption_point();
        _currentFile = std::make_unique<File>(path, _name);
        const std::wstring name = _currentFile->GetFileName();
        if (_currentFile->GetFileSize() == 0) {
            ReportZeroLengthFile(name);
            _currentFile.reset();
            continue;
        }
        if (!SourceReaderManager::IsArchive(name)) return _currentFile.get();

        // An archive that cannot be opened is skipped like an unreadable log file.
        std::istream* bytes = nullptr;
        try {
            bytes = _currentFile->OpenByteStream();
        } catch (const std::exception& error) {
            const std::wstring message =
                L"Error: Failed to read data from \"" + name + L"\": " + utf8_to_wstring(error.what());
            LOG_ERROR << message;
            ConsoleWriteLine(message);
        }
        if (bytes != nullptr) {
            if (FileInterface* file = OpenNestedReader(*_currentFile, bytes)) return file;
        }
        _currentFile.reset();
    }
    return nullptr;
}
