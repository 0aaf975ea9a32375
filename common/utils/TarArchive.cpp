#include "common/utils/TarArchive.h"

#include "common/platform/SystemInfo.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/stream.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr size_t kNameOffset = 0;
constexpr size_t kNameLength = 100;
constexpr size_t kSizeOffset = 124;
constexpr size_t kTimeOffset = 136;
constexpr size_t kNumberLength = 12;
constexpr size_t kChecksumOffset = 148;
constexpr size_t kChecksumLength = 8;
constexpr size_t kTypeFlagOffset = 156;
constexpr size_t kPrefixOffset = 345;
constexpr size_t kPrefixLength = 155;

constexpr std::streamsize kFileBufferSize = 65536;

std::string TakeErrnoSuffix() {
    if (errno == 0) return std::string();
    const std::string suffix = " Error: " + platform::GetErrorText(errno);
    errno = 0;
    return suffix;
}

// Leading blanks, then octal digits up to anything else; other encodings read as 0. At most 12
// digits, so the value always fits.
uint64_t ParseOctal(const unsigned char* field, size_t length) {
    size_t i = 0;
    while (i < length && field[i] == ' ') ++i;
    uint64_t value = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    return value;
}

// Text up to the first zero byte, at most `length` bytes.
std::string FieldText(const unsigned char* field, size_t length) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, length));
}

int64_t RoundUpToBlock(int64_t size) {
    const int64_t rest = size % TarArchive::kBlockSize;
    return rest == 0 ? size : size + (TarArchive::kBlockSize - rest);
}

const char* DirectionName(std::ios_base::seekdir direction) {
    return direction == std::ios_base::beg   ? "std::ios_base::beg"
           : direction == std::ios_base::cur ? "std::ios_base::cur"
                                             : "std::ios_base::end";
}

}  // namespace

TarArchive::TarArchive(const std::wstring& path) : _description("\"" + wstring_to_utf8(path) + "\" tar archive file") {
    using FileStream = boost::iostreams::stream<boost::iostreams::file_descriptor_source>;
    errno = 0;
    boost::iostreams::file_descriptor_source source(ToPath(path).native(), std::ios_base::in | std::ios_base::binary);
    if (errno == 0 && source.is_open()) _ownedStream = std::make_unique<FileStream>(source, kFileBufferSize);
    if (errno != 0 || !source.is_open() || !_ownedStream || (_ownedStream->fail() && !_ownedStream->eof())) {
        throw std::runtime_error("Failed to open " + _description + "." + TakeErrnoSuffix());
    }
    _input = _ownedStream.get();
    _pendingHeader = ReadNextHeader();
}

TarArchive::TarArchive(std::istream* input) : _description("tar archive"), _input(input) {
    if (_input == nullptr) throw std::runtime_error("Failed to open " + _description + ".");
    errno = 0;
    const std::streamoff start = _input->tellg();
    CheckInput("get position of input stream head of in ");
    _headerPosition = start;
    _pendingHeader = ReadNextHeader();
}

void TarArchive::CheckInput(const char* operation) {
    const bool ok = errno == 0 && !_input->bad() && (_input->eof() || !_input->fail());
    if (!ok) {
        throw std::runtime_error(std::string("Error when trying to ") + operation + _description + "." +
                                 TakeErrnoSuffix());
    }
}

void TarArchive::ThrowShortHeader() const {
    throw std::runtime_error("Failed to read header of next file in " + _description + ".");
}

bool TarArchive::ReadBlock(const char* operation) {
    errno = 0;
    _input->read(reinterpret_cast<char*>(_header.data()), kBlockSize);
    const std::streamsize count = _input->gcount();
    CheckInput(operation);
    return count == kBlockSize;
}

void TarArchive::SeekInput(int64_t offset, const char* operation) {
    errno = 0;
    _input->seekg(offset, std::ios_base::cur);
    CheckInput(operation);
}

void TarArchive::VerifyChecksum() const {
    uint64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (size_t i = 0; i < _header.size(); ++i) {
        const bool inChecksum = i >= kChecksumOffset && i < kChecksumOffset + kChecksumLength;
        const unsigned char byte = inChecksum ? ' ' : _header[i];
        unsignedSum += byte;
        signedSum += static_cast<signed char>(byte);
    }
    const uint64_t stored = ParseOctal(&_header[kChecksumOffset], kChecksumLength);
    if (stored != unsignedSum && static_cast<int64_t>(stored) != signedSum) {
        throw std::runtime_error("Corrupted data in " + _description + ": header checksum does not match.");
    }
}

bool TarArchive::ReadNextHeader() {
    auto allZero = [this]() {
        return std::all_of(_header.begin(), _header.end(), [](unsigned char b) { return b == 0; });
    };
    auto endOfArchive = [this]() {
        _endReached = true;
        _hasHeader = false;
        return false;
    };

    if (!ReadBlock("read from ")) ThrowShortHeader();
    if (allZero()) return endOfArchive();

    std::string longName;
    if (_header[kTypeFlagOffset] == 'L') {
        VerifyChecksum();
        const int64_t length = static_cast<int64_t>(ParseOctal(&_header[kSizeOffset], kNumberLength));
        if (length > kMaxLongNameSize) {
            throw std::runtime_error("Corrupted data in " + _description + ": long file name of " +
                                     std::to_string(length) + " bytes.");
        }
        std::string data(static_cast<size_t>(length), '\0');
        errno = 0;
        _input->read(data.data(), length);
        const std::streamsize count = _input->gcount();
        CheckInput("read long filename from ");
        if (count != length) ThrowShortHeader();
        SeekInput(RoundUpToBlock(length) - length, "seek to the next file in ");
        if (!ReadBlock("read header from ")) ThrowShortHeader();
        if (allZero()) return endOfArchive();
        longName.assign(data.c_str(), strnlen(data.c_str(), data.size()));
    }
    VerifyChecksum();

    errno = 0;
    const std::streamoff position = _input->tellg();
    CheckInput("get position of input stream head of in ");
    _headerLength = position - _headerPosition;
    _size = static_cast<int64_t>(ParseOctal(&_header[kSizeOffset], kNumberLength));
    _modificationTime = boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
                        boost::posix_time::seconds(static_cast<long>(ParseOctal(&_header[kTimeOffset], kNumberLength)));

    if (!longName.empty()) {
        _memberName = utf8_to_wstring(longName);
    } else {
        const std::string name = FieldText(&_header[kNameOffset], kNameLength);
        const std::string prefix = FieldText(&_header[kPrefixOffset], kPrefixLength);
        _memberName =
            prefix.empty() ? utf8_to_wstring(name) : utf8_to_wstring(prefix) + L"/" + ansi_to_wstring(name.c_str());
    }
    ToSlashes(_memberName);
    _readPosition = 0;
    _requestedPosition = 0;
    return true;
}

bool TarArchive::GoToNextFile() {
    if (_pendingHeader) {
        _pendingHeader = false;
        _hasHeader = true;
        return true;
    }
    if (_endReached) return false;
    if (_hasHeader) {
        const int64_t padding = RoundUpToBlock(_size) - _size;
        SeekInput(padding + _size - _readPosition, "seek to the next file in ");
        _headerPosition += _headerLength + _size + padding;
        _readPosition = 0;
        _requestedPosition = 0;
    }
    // After a failure below there is no current member, rather than a stale one.
    _hasHeader = false;
    _hasHeader = ReadNextHeader();
    return _hasHeader;
}

void TarArchive::RequireHeader(const char* operation) const {
    if (!_hasHeader) {
        throw std::runtime_error(std::string("No file data was loaded. Call GoToNextFile() before calling ") +
                                 operation + "().");
    }
}

std::wstring TarArchive::GetFileName() const {
    RequireHeader("GetFileName");
    return _memberName;
}

int64_t TarArchive::GetFileSize() const {
    RequireHeader("GetFileSize");
    return _size;
}

boost::posix_time::ptime TarArchive::GetModificationTime() const {
    RequireHeader("GetModificationTime");
    return _modificationTime;
}

bool TarArchive::IsRegularFile() const {
    RequireHeader("IsRegularFile");
    const unsigned char type = _header[kTypeFlagOffset];
    return type == 0 || type == '0';
}

uint32_t TarArchive::ReadFromFile(char* buffer, uint32_t count) {
    RequireHeader("ReadFromFile");
    if (_requestedPosition >= _size) return 0;
    if (_requestedPosition != _readPosition) {
        SeekInput(_requestedPosition - _readPosition, "seek in ");
        errno = 0;
        const std::streamoff position = _input->tellg();
        CheckInput("get position of input stream head of in ");
        if (position != _headerPosition + _headerLength + _requestedPosition) {
            throw std::runtime_error("Failed to move read head to read position in " + _description + ".");
        }
        _readPosition = _requestedPosition;
    }
    const std::streamsize wanted = std::min<int64_t>(count, _size - _readPosition);
    errno = 0;
    _input->read(buffer, wanted);
    const std::streamsize got = _input->gcount();
    CheckInput("read from ");
    // An archive that ends inside the member still gives the data it holds; the end of the input
    // then ends the member, and the step to the next header reports the damage.
    _readPosition += got;
    _requestedPosition += got;
    return static_cast<uint32_t>(got);
}

int64_t TarArchive::SeekInFile(int64_t offset, std::ios_base::seekdir direction) {
    RequireHeader("SeekInFile");
    const int64_t base = direction == std::ios_base::beg   ? 0
                         : direction == std::ios_base::cur ? _requestedPosition
                                                           : _size;
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > _size) {
        throw std::runtime_error("Cannot seek to given position: offset " + std::to_string(offset) + " relative to " +
                                 DirectionName(direction) + ". Offset result in outside of file boundaries.");
    }
    _requestedPosition = target;
    return target;
}
