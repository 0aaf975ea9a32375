#include "importer/FileSourceReader.h"

#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"

#include <boost/filesystem/operations.hpp>

#include <exception>
#include <utility>

namespace fs = boost::filesystem;

namespace {

fs::path OpenPath(const std::wstring& name) {
    fs::path path = ToPath(name);
    AddLongPathPrefix(path);
    return path;
}

}  // namespace

FileSourceReader::File::File(std::wstring path) : _name(std::move(path)), _openPath(OpenPath(_name)) {
    _modificationTime = LastWriteTimeUtc(_openPath);
    _size = fs::file_size(_openPath);
}

std::wstring FileSourceReader::File::DisplayName() const { return PathToWString(ToPath(_name).filename()); }

std::wistream* FileSourceReader::File::OpenTextStream(const std::wstring& charset) {
    return _streams.OpenTextStream(_openPath, DisplayName(), charset);
}

std::istream* FileSourceReader::File::OpenByteStream() { return _streams.OpenByteStream(_openPath, DisplayName()); }

FileSourceReader::FileSourceReader(const std::wstring& path)
    : SourceReaderInterface(path, LastWriteTimeUtc(OpenPath(path))) {}

SourceReaderInterface::FileInterface* FileSourceReader::GetNextFile() {
    if (_currentFile) return nullptr;
    try {
        _currentFile = std::make_unique<File>(_name);
        if (_currentFile->GetFileSize() == 0) {
            ReportZeroLengthFile(_currentFile->GetFileName());
            return nullptr;
        }
        return _currentFile.get();
    } catch (const std::exception& error) {
        LOG_ERROR << L"Failed to create reader for \"" << _name << L"\" : " << error.what();
        return nullptr;
    }
}
