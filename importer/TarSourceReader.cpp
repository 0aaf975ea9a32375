#include "importer/TarSourceReader.h"

#include "common/utils/PathUtils.h"
#include "importer/DiskFileStreams.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

#include <utility>

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

}  // namespace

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
    : SourceReaderBase(path, LastWriteTimeUtc(ToPath(path)), L"tar"), _archive(path) {}

TarSourceReader::TarSourceReader(const std::wstring& name, const boost::posix_time::ptime& modificationTime,
                                 std::istream* stream)
    : SourceReaderBase(name, modificationTime, L"tar"), _archive(stream) {}

TarSourceReader::~TarSourceReader() { ReleaseFiles(); }

std::unique_ptr<SourceReaderInterface::FileInterface> TarSourceReader::ReadNextFile() {
    while (_archive.GoToNextFile()) {
        boost::this_thread::interruption_point();
        // Directories, links, long-link and extended headers, devices: their data is skipped by
        // the next step.
        if (!_archive.IsRegularFile()) continue;
        auto file = std::make_unique<File>(&_archive, _name);
        if (file->GetModificationTime() == kEpoch) file->SetModificationTime(_modificationTime);
        return file;
    }
    return nullptr;
}
