#include "importer/TarSourceReader.h"

#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "importer/DiskFileStreams.h"
#include "importer/SourceReaderManager.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

}  // namespace

std::streamsize TarSourceReader::File::SeekableTarSourceDevice::read(char* buffer, std::streamsize count) {
    const uint32_t step = static_cast<uint32_t>(std::min<std::streamsize>(count, std::numeric_limits<uint32_t>::max()));
    const uint32_t got = _archive->ReadFromFile(buffer, step);
    return got == 0 && count > 0 ? -1 : static_cast<std::streamsize>(got);
}

std::streampos TarSourceReader::File::SeekableTarSourceDevice::seek(boost::iostreams::stream_offset offset,
                                                                    std::ios_base::seekdir direction) {
    return std::streampos(_archive->SeekInFile(offset, direction));
}

TarSourceReader::File::File(TarArchive* archive, std::wstring readerName)
    : FileInterface(archive->GetModificationTime(), static_cast<uint64_t>(archive->GetFileSize())),
      _archive(archive),
      _memberName(archive->GetFileName()),
      _name(std::move(readerName) + L"/" + _memberName) {}

TarSourceReader::File::~File() = default;

std::istream* TarSourceReader::File::OpenByteStream() {
    _archive->SeekInFile(0, std::ios_base::beg);
    return _streams.OpenByteStream(SeekableTarSourceDevice(_archive), _memberName);
}

std::wistream* TarSourceReader::File::OpenTextStream(const std::wstring& charset) {
    _archive->SeekInFile(0, std::ios_base::beg);
    return _streams.OpenTextStream(SeekableTarSourceDevice(_archive), _memberName, charset);
}

TarSourceReader::TarSourceReader(const std::wstring& path)
    : SourceReaderInterface(path, LastWriteTimeUtc(ToPath(path))), _archive(path) {}

TarSourceReader::TarSourceReader(const std::wstring& name, const boost::posix_time::ptime& modificationTime,
                                 std::istream* stream)
    : SourceReaderInterface(name, modificationTime), _archive(stream) {}

TarSourceReader::~TarSourceReader() {
    // The nested reader reads the member's byte stream, which the file owns: it goes first.
    _nestedReader.reset();
    _currentFile.reset();
}

SourceReaderInterface::FileInterface* TarSourceReader::GetNextFile() {
    if (_failed) return nullptr;
    try {
        if (_nestedReader) {
            if (FileInterface* file = _nestedReader->GetNextFile()) return file;
            _nestedReader.reset();
        }
        for (;;) {
            _currentFile.reset();
            if (!_archive.GoToNextFile()) return nullptr;
            boost::this_thread::interruption_point();
            // Directories, links, long-link and extended headers, devices: their data is skipped
            // by the next step.
            if (!_archive.IsRegularFile()) continue;

            _currentFile = std::make_unique<File>(&_archive, _name);
            if (_currentFile->GetModificationTime() == kEpoch) _currentFile->SetModificationTime(_modificationTime);
            const std::wstring name = _currentFile->GetFileName();
            if (_currentFile->GetFileSize() == 0) {
                ReportZeroLengthFile(name);
                continue;
            }
            if (!SourceReaderManager::IsArchive(name)) return _currentFile.get();
            if (FileInterface* file = OpenNestedReader(*_currentFile, _currentFile->OpenByteStream())) return file;
        }
    } catch (const std::exception& error) {
        LOG_ERROR << L"Corrupted tar archive. Error: " << utf8_to_wstring(error.what());
        // The archive's position is unknown after an error: nothing more is read from it.
        _failed = true;
        _nestedReader.reset();
        _currentFile.reset();
        return nullptr;
    }
}
