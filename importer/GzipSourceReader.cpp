#include "importer/GzipSourceReader.h"

#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "importer/DiskFileStreams.h"
#include "importer/SourceReaderManager.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

}  // namespace

std::streamsize GzipSourceReader::File::SeekableGzipSourceDevice::read(char* buffer, std::streamsize count) {
    const uint32_t step = static_cast<uint32_t>(std::min<std::streamsize>(count, std::numeric_limits<uint32_t>::max()));
    const uint32_t got = _archive->Read(buffer, step);
    return got == 0 && count > 0 ? -1 : static_cast<std::streamsize>(got);
}

std::streampos GzipSourceReader::File::SeekableGzipSourceDevice::seek(boost::iostreams::stream_offset offset,
                                                                      std::ios_base::seekdir direction) {
    return std::streampos(_archive->Seek(offset, direction));
}

GzipSourceReader::File::File(GzipArchive* archive, std::wstring readerName)
    : FileInterface(archive->GetModificationTime(), 0), _archive(archive), _readerName(std::move(readerName)) {}

GzipSourceReader::File::~File() = default;

std::wstring GzipSourceReader::File::GetFileName() const {
    std::wstring member = _archive->GetFileName();
    if (member.empty()) {
        const size_t slash = _readerName.rfind(L'/');
        member = slash == std::wstring::npos ? _readerName : _readerName.substr(slash + 1);
        const size_t dot = member.rfind(L'.');
        if (dot != std::wstring::npos) {
            std::wstring extension = member.substr(dot);
            for (wchar_t& c : extension) {
                if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
            }
            member.erase(dot);
            if (extension == L".tgz") member += L".tar";
        }
    }
    return _readerName + L"/" + member;
}

uint64_t GzipSourceReader::File::GetFileSize() const {
    if (!_sizeKnown) {
        _memberSize = static_cast<uint64_t>(_archive->GetSize());
        _sizeKnown = true;
    }
    return _memberSize;
}

std::istream* GzipSourceReader::File::OpenByteStream() {
    _archive->Seek(0, std::ios_base::beg);
    return _streams.OpenByteStream(SeekableGzipSourceDevice(_archive), _archive->GetFileName());
}

std::wistream* GzipSourceReader::File::OpenTextStream(const std::wstring& charset) {
    _archive->Seek(0, std::ios_base::beg);
    return _streams.OpenTextStream(SeekableGzipSourceDevice(_archive), _archive->GetFileName(), charset);
}

GzipSourceReader::GzipSourceReader(const std::wstring& path)
    : SourceReaderInterface(path, LastWriteTimeUtc(ToPath(path))), _archive(path) {}

GzipSourceReader::GzipSourceReader(const std::wstring& name, const boost::posix_time::ptime& modificationTime,
                                   std::istream* stream)
    : SourceReaderInterface(name, modificationTime), _archive(stream) {}

GzipSourceReader::~GzipSourceReader() {
    // The nested reader reads the member's byte stream, which the file owns: it goes first.
    _nestedReader.reset();
    _currentFile.reset();
}

SourceReaderInterface::FileInterface* GzipSourceReader::GetNextFile() {
    try {
        if (_nestedReader) {
            if (FileInterface* file = _nestedReader->GetNextFile()) return file;
            _nestedReader.reset();
        }
        if (_currentFile) return nullptr;

        _currentFile = std::make_unique<File>(&_archive, _name);
        if (_currentFile->GetModificationTime() == kEpoch) _currentFile->SetModificationTime(_modificationTime);
        const std::wstring name = _currentFile->GetFileName();
        // Emptiness needs no decompression of the data; the size itself is learnt only when asked.
        if (_archive.IsEmpty()) {
            ReportZeroLengthFile(name);
            return nullptr;
        }
        if (!SourceReaderManager::IsArchive(name)) return _currentFile.get();
        return OpenNestedReader(*_currentFile, _currentFile->OpenByteStream());
    } catch (const std::exception& error) {
        LOG_ERROR << L"Corrupted gzip archive. Error: " << utf8_to_wstring(error.what());
        _nestedReader.reset();
        return nullptr;
    }
}
