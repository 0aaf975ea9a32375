#include "importer/GzipSourceReader.h"

#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "common/utils/StringUtils.h"
#include "importer/DiskFileStreams.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <utility>

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

}  // namespace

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
            AsciiToLower(extension);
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
    : SourceReaderBase(path, LastWriteTimeUtc(ToPath(path)), L"gzip"), _archive(path) {}

GzipSourceReader::GzipSourceReader(const std::wstring& name, const boost::posix_time::ptime& modificationTime,
                                   std::istream* stream)
    : SourceReaderBase(name, modificationTime, L"gzip"), _archive(stream) {}

GzipSourceReader::~GzipSourceReader() { ReleaseFiles(); }

std::unique_ptr<SourceReaderInterface::FileInterface> GzipSourceReader::ReadNextFile() {
    if (_taken) return nullptr;
    _taken = true;
    auto file = std::make_unique<File>(&_archive, _name);
    if (file->GetModificationTime() == kEpoch) file->SetModificationTime(_modificationTime);
    return file;
}
