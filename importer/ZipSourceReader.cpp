#include "importer/ZipSourceReader.h"

#include "common/platform/Console.h"
#include "common/platform/SystemInfo.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "importer/DiskFileStreams.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

namespace pt = boost::posix_time;

constexpr std::streamsize kByteBufferSize = 65536;

const char* const kReadFailed = "Cannot read from file in zip.";

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// A directory entry is stored with a trailing separator: its file name is empty (or ".").
bool IsDirectoryName(const std::wstring& name) {
    const auto last = std::find_if(name.rbegin(), name.rend(), IsSeparator);
    const std::wstring fileName(last.base(), name.end());
    return fileName.empty() || fileName == L".";
}

// Times that mean "no time stored": the member takes the time of the archive holding it.
bool IsUnsetTime(const pt::ptime& time) {
    static const pt::ptime unixEpoch(boost::gregorian::date(1970, 1, 1));
    static const pt::ptime dosEpoch(boost::gregorian::date(1980, 1, 1));
    return time == unixEpoch || time == dosEpoch;
}

// Unlike interruption_point(), this leaves the request pending: a stream between here and the
// top of the thread (a nested archive reads this device through one) may turn the exception
// into a plain read error, and the next interruption point above must still stop the thread.
void CheckInterruption() {
    if (boost::this_thread::interruption_enabled() && boost::this_thread::interruption_requested()) {
        throw boost::thread_interrupted();
    }
}

}  // namespace

ZipSourceReader::File::SeekableZipSourceDevice::SeekableZipSourceDevice(ZipArchive::Entry& entry)
    : _entry(&entry),
      _size(static_cast<int64_t>(std::min<uint64_t>(entry.GetSize(), std::numeric_limits<int64_t>::max()))) {}

std::streamsize ZipSourceReader::File::SeekableZipSourceDevice::read(char* buffer, std::streamsize count) {
    if (count <= 0) return 0;
    if (_requestedPosition >= _size) return -1;
    ZipArchive* archive = _entry->GetOwner();
    if (archive == nullptr) throw ZipError(kReadFailed);
    if (_requestedPosition < static_cast<int64_t>(archive->GetCurrentFileReadPosition())) {
        archive->CloseCurrentFile();
        archive->OpenCurrentFile();
    }
    Skip(*archive, _requestedPosition - static_cast<int64_t>(archive->GetCurrentFileReadPosition()));

    const int64_t wanted = std::min<int64_t>({count, _size - _requestedPosition, 0x40000000});
    const uint32_t got = archive->ReadCurrentFile(buffer, static_cast<uint32_t>(wanted));
    // Data that ends before the entry's size is damage, not a shorter file.
    if (got == 0) throw ZipError(kReadFailed);
    _requestedPosition += got;
    if (_requestedPosition == _size) {
        // The library checks the CRC only when an entry read to its end is closed; reopening
        // keeps the entry open for seeks back.
        archive->CloseCurrentFile();
        archive->OpenCurrentFile();
    }
    return static_cast<std::streamsize>(got);
}

void ZipSourceReader::File::SeekableZipSourceDevice::Skip(ZipArchive& archive, int64_t count) {
    if (count <= 0) return;
    std::vector<char> scratch(static_cast<size_t>(std::min(count, kSkipStep)));
    while (count > 0) {
        CheckInterruption();
        const uint32_t got = archive.ReadCurrentFile(scratch.data(), static_cast<uint32_t>(std::min(count, kSkipStep)));
        if (got == 0) throw ZipError(kReadFailed);
        count -= got;
    }
}

std::streampos ZipSourceReader::File::SeekableZipSourceDevice::seek(boost::iostreams::stream_offset offset,
                                                                    std::ios_base::seekdir direction) {
    int64_t base = 0;
    const char* directionName = "std::ios_base::beg";
    if (direction == std::ios_base::cur) {
        base = _requestedPosition;
        directionName = "std::ios_base::cur";
    } else if (direction == std::ios_base::end) {
        base = _size;
        directionName = "std::ios_base::end";
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0 || target > _size) {
        throw std::runtime_error("Cannot seek to given position: offset " + std::to_string(offset) + " relative to " +
                                 directionName + ". Position is outside of " + wstring_to_utf8(_entry->GetName()) +
                                 " file boundaries.");
    }
    _requestedPosition = target;
    return std::streampos(std::streamoff(target));
}

ZipSourceReader::File::File(ZipArchive::Entry&& entry, const std::wstring& readerName)
    : FileInterface(entry.GetTime(), entry.GetSize()), _entry(std::move(entry)) {
    std::wstring member = _entry.GetName();
    ToSlashes(member);
    _name = readerName + L"/" + member;
}

std::istream* ZipSourceReader::File::OpenBytes() {
    ResetStreams();
    errno = 0;
    _bytes = std::make_unique<ByteStream>(SeekableZipSourceDevice(_entry), kByteBufferSize);
    if (_bytes->fail() || errno != 0) {
        std::wstring message = L"Failed to open \"" + _entry.GetName() + L"\".";
        if (errno != 0) {
            message += L" Error: " + utf8_to_wstring(platform::GetErrorText(errno));
            errno = 0;
        }
        LOG_ERROR << message;
        ConsoleWriteLine(message);
        ResetStreams();
        return nullptr;
    }
    return _bytes.get();
}

std::istream* ZipSourceReader::File::OpenByteStream() { return OpenBytes(); }

std::wistream* ZipSourceReader::File::OpenTextStream(const std::wstring& charset) {
    std::istream* bytes = OpenBytes();
    if (bytes == nullptr) return nullptr;
    return _text.Open(*bytes, charset);
}

void ZipSourceReader::File::Close() {
    ResetStreams();
    _entry.Close();
}

void ZipSourceReader::File::ResetStreams() {
    _text.Reset();
    _bytes.reset();
}

ZipSourceReader::ZipSourceReader(const std::wstring& path)
    : SourceReaderBase(path, LastWriteTimeUtc(ToPath(path)), L"zip"), _archive(path) {}

ZipSourceReader::ZipSourceReader(const std::wstring& name, const pt::ptime& modificationTime, std::istream* stream)
    : SourceReaderBase(name, modificationTime, L"zip"),
      _archive(stream != nullptr ? *stream : throw ZipError("Cannot open zip file on given stream.")) {}

ZipSourceReader::~ZipSourceReader() { ReleaseFiles(); }

ZipArchive::Entry ZipSourceReader::TakeEntry() {
    for (;;) {
        try {
            if (!_firstTaken) {
                _firstTaken = true;
                return _archive.GoToFirstFile();
            }
            return _archive.GoToNextFile();
        } catch (const ZipArchive::EntryError& error) {
            // The directory is sound: only this entry is lost.
            const std::wstring message = L"Corrupted zip archive. Error: " + utf8_to_wstring(error.what());
            LOG_ERROR << message;
            ConsoleWriteLine(message);
        }
        boost::this_thread::interruption_point();
    }
}

std::unique_ptr<SourceReaderInterface::FileInterface> ZipSourceReader::ReadNextFile() {
    for (ZipArchive::Entry entry = TakeEntry(); entry; entry = TakeEntry()) {
        boost::this_thread::interruption_point();
        if (IsDirectoryName(entry.GetName())) continue;
        auto file = std::make_unique<File>(std::move(entry), _name);
        if (IsUnsetTime(file->GetModificationTime())) file->SetModificationTime(_modificationTime);
        return file;
    }
    return nullptr;
}

void ZipSourceReader::FinishFile(FileInterface& file) { static_cast<File&>(file).Close(); }
