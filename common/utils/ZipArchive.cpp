#include "common/utils/ZipArchive.h"

#include "common/platform/SystemInfo.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "common/utils/ZipIStreamApi.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

namespace pt = boost::posix_time;

constexpr int64_t kStartBlock = CachingDevice::kReadBlockCapacity;       // cached at once
constexpr int64_t kArchiveBlock = CachingDevice::kArchiveBlockCapacity;  // end, directory
constexpr int64_t kLargeArchive = kArchiveBlock + CachingDevice::kReadBlockCapacity;

const pt::ptime& DosEpoch() {
    static const pt::ptime epoch(boost::gregorian::date(1980, 1, 1));
    return epoch;
}

std::string WithErrno(std::string message) {
    if (errno != 0) {
        message += " Error: " + platform::GetErrorText(errno);
    }
    return message;
}

// The stored MS-DOS stamp as UTC. An impossible date throws the date library's range error.
pt::ptime EntryTime(const unz_file_info64& info) {
    // Some writers store no time at all: the whole stamp is 0 (day 0 of month 0).
    if (info.dosDate == 0) return DosEpoch();
    const tm_unz& stamp = info.tmu_date;
    // The library stores the month less one; a stored month 0 wraps to the maximum.
    const boost::gregorian::date day(static_cast<unsigned short>(stamp.tm_year),
                                     static_cast<unsigned short>(stamp.tm_mon + 1u),
                                     static_cast<unsigned short>(stamp.tm_mday));
    const pt::ptime local(day, pt::hours(stamp.tm_hour) + pt::minutes(stamp.tm_min) + pt::seconds(stamp.tm_sec));
    if (local == DosEpoch()) return local;
    using Adjustor = boost::date_time::c_local_adjustor<pt::ptime>;
    return local - (Adjustor::utc_to_local(local) - local);
}

}  // namespace

std::string GetZipErrorText(int code) {
    switch (code) {
    case UNZ_OK:
        return "no error";
    case UNZ_END_OF_LIST_OF_FILE:
        return "end of list";
    case UNZ_ERRNO:
        return "zip error code " + std::to_string(UNZ_ERRNO);
    case UNZ_PARAMERROR:
        return "invalid argument";
    case UNZ_BADZIPFILE:
        return "bad zip file";
    case UNZ_INTERNALERROR:
        return "internal error";
    case UNZ_CRCERROR:
        return "crc error";
    default:
        return "unknown error";
    }
}

ZipArchive::Entry::Entry(Entry&& other) noexcept
    : _owner(std::exchange(other._owner, nullptr)),
      _number(other._number),
      _name(std::move(other._name)),
      _size(other._size),
      _time(other._time) {}

ZipArchive::Entry& ZipArchive::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        if (_owner != nullptr) _owner->CloseQuietly(_number);
        _owner = std::exchange(other._owner, nullptr);
        _number = other._number;
        _name = std::move(other._name);
        _size = other._size;
        _time = other._time;
    }
    return *this;
}

ZipArchive::Entry::~Entry() {
    if (_owner != nullptr) _owner->CloseQuietly(_number);
}

void ZipArchive::Entry::Close() {
    ZipArchive* owner = std::exchange(_owner, nullptr);
    if (owner != nullptr && owner->_entryNumber == _number) owner->CloseCurrentFile();
}

ZipArchive::ZipArchive(const std::wstring& path) {
    const std::string native = ToPath(path).native();
    errno = 0;
    _handle.reset(unzOpen64(native.c_str()));
    if (!_handle) {
        std::string message = WithErrno("Cannot open file " + wstring_to_utf8(path) + ".");
        errno = 0;
        throw ZipError(message);
    }
}

ZipArchive::ZipArchive(std::istream& stream)
    : _api(std::make_unique<ZipIStreamApi>()), _device(std::make_unique<BoostCachingDevice>(stream)) {
    const int64_t size = static_cast<std::streamoff>(_device->seek(0, std::ios_base::end));
    if (size > kLargeArchive) {
        _device->CacheRange(size - kArchiveBlock, size);
    } else if (size > kStartBlock) {
        _device->CacheRange(kStartBlock, size);
    }
    // The stream's device shares the cache with _device.
    _stream = std::make_unique<boost::iostreams::stream<BoostCachingDevice>>(*_device, kStartBlock / 16);
    _stream->exceptions(std::ios_base::badbit);

    errno = 0;
    _handle.reset(unzOpen2_64(static_cast<std::istream*>(_stream.get()), _api->GetFileFunctions()));
    if (!_handle) {
        _api->RethrowPending();
        std::string message = WithErrno("Cannot open zip file on given stream.");
        errno = 0;
        throw ZipError(message);
    }
    _api->RethrowPending();
    // Opening stands on the first entry, whose directory offset is the directory's.
    const int64_t directory = static_cast<int64_t>(unzGetOffset64(_handle.get()));
    _api->RethrowPending();
    if (directory > 0 && size - directory > kArchiveBlock) {
        _device->CacheRange(directory, directory + kArchiveBlock);
    }
}

void ZipArchive::HandleCloser::operator()(void* handle) const noexcept { unzClose(handle); }

ZipArchive::~ZipArchive() {
    // The open entry is closed before the handle goes.
    CloseQuietly();
}

void ZipArchive::RethrowPending() {
    if (_api) _api->RethrowPending();
}

ZipArchive::Entry ZipArchive::GoToFirstFile() {
    CloseQuietly();
    _dataRanges.clear();
    const int result = unzGoToFirstFile(_handle.get());
    RethrowPending();
    if (result != UNZ_OK) throw ZipError("Cannot seek to first file in zip.");
    return MakeEntry();
}

ZipArchive::Entry ZipArchive::GoToNextFile() {
    CloseQuietly();
    const int result = unzGoToNextFile(_handle.get());
    RethrowPending();
    if (result == UNZ_END_OF_LIST_OF_FILE) return Entry();
    // A directory that breaks off before its stated end is damage, not the end of the list.
    if (result != UNZ_OK) throw ZipError("Cannot read file info in zip.");
    return MakeEntry();
}

ZipArchive::Entry ZipArchive::MakeEntry() {
    unz_file_info64 info;
    int result = unzGetCurrentFileInfo64(_handle.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0);
    RethrowPending();
    if (result != UNZ_OK) throw ZipError("Cannot read file info in zip.");
    std::vector<char> name(static_cast<size_t>(info.size_filename) + 1);
    result = unzGetCurrentFileInfo64(_handle.get(), &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                     nullptr, 0);
    RethrowPending();
    if (result != UNZ_OK) throw ZipError("Cannot read file info in zip.");

    Entry entry;
    entry._name = utf8_to_wstring(name.data(), static_cast<size_t>(info.size_filename));
    entry._size = info.uncompressed_size;
    try {
        entry._time = EntryTime(info);
    } catch (const std::out_of_range& error) {
        throw EntryError(error.what());
    }
    // Only stored and deflated data can be read; the library would fail the open of anything
    // else just like damage.
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
        throw EntryError("Cannot open file in zip.");
    }
    OpenCurrentFile();
    ClaimDataRange(unzGetCurrentFileZStreamPos64(_handle.get()), info.compressed_size, entry._name);
    entry._owner = this;
    entry._number = ++_entryNumber;
    return entry;
}

void ZipArchive::ClaimDataRange(uint64_t start, uint64_t length, const std::wstring& name) {
    if (length == 0) return;
    const uint64_t end = start + std::min(length, UINT64_MAX - start);
    auto next = _dataRanges.lower_bound(start);
    const bool overlapsNext = next != _dataRanges.end() && next->first < end;
    const bool overlapsPrevious = next != _dataRanges.begin() && std::prev(next)->second > start;
    if (overlapsNext || overlapsPrevious) {
        CloseQuietly();
        throw EntryError("The data of \"" + wstring_to_utf8(name) + "\" overlaps the data of another file in zip.");
    }
    _dataRanges.emplace_hint(next, start, end);
}

void ZipArchive::OpenCurrentFile() {
    _currentFileOpen = false;
    _readPosition = 0;
    const int result = unzOpenCurrentFile(_handle.get());
    RethrowPending();
    if (result != UNZ_OK) throw ZipError("Cannot open file in zip.");
    _currentFileOpen = true;
}

uint32_t ZipArchive::ReadCurrentFile(char* buffer, uint32_t count) {
    // The library answers in an int.
    const unsigned limited = std::min<uint32_t>(count, 0x40000000u);
    const int result = unzReadCurrentFile(_handle.get(), buffer, limited);
    RethrowPending();
    if (result < 0) throw ZipError("Cannot read from file in zip.");
    _readPosition += static_cast<uint64_t>(result);
    return static_cast<uint32_t>(result);
}

void ZipArchive::CloseCurrentFile() {
    if (!_currentFileOpen) return;
    _currentFileOpen = false;
    const int result = unzCloseCurrentFile(_handle.get());
    RethrowPending();
    if (result != UNZ_OK) throw ZipError("Cannot close file in zip. Error: " + GetZipErrorText(result));
}

void ZipArchive::CloseQuietly() noexcept {
    if (!_currentFileOpen) return;
    _currentFileOpen = false;
    unzCloseCurrentFile(_handle.get());
}

void ZipArchive::CloseQuietly(uint64_t number) noexcept {
    if (number == _entryNumber) CloseQuietly();
}
