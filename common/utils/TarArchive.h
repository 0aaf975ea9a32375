// A tar archive (POSIX ustar blocks with GNU long names) read strictly forward from a byte
// stream, one member at a time: the current member's name, size and time, and reads and seeks
// inside its data.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <array>
#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <string>

// Every failure is a std::runtime_error. The input is only moved with relative seeks, so any
// seekable stream will do (a gzip member's stream among them).
class TarArchive {
public:
    static constexpr int64_t kBlockSize = 512;
    // A long-name record larger than this is taken for damage, not allocated.
    static constexpr int64_t kMaxLongNameSize = 65536;

    // Opens the file and reads the first header.
    explicit TarArchive(const std::wstring& path);
    // Reads from the stream (from its current position), which must outlive the archive.
    explicit TarArchive(std::istream* input);

    TarArchive(const TarArchive&) = delete;
    TarArchive& operator=(const TarArchive&) = delete;

    // Steps to the next member, skipping what is left of the current one; false at the end of
    // the archive.
    bool GoToNextFile();

    // The current member's facts; each throws before the first GoToNextFile and after the end.
    // The name uses "/" as separator ("\" in a stored name counts as one).
    std::wstring GetFileName() const;
    int64_t GetFileSize() const;
    // 1970-01-01 00:00:00 UTC when the header stores 0.
    boost::posix_time::ptime GetModificationTime() const;
    // A zero byte or '0' as type flag.
    bool IsRegularFile() const;

    // Bytes read from the current member's data at the current position; 0 at its end. When the
    // input ends before the member's size, the bytes that are there come first and then 0; the
    // next GoToNextFile fails ("Error when trying to seek to the next file in ...", as the input
    // stays at its end).
    uint32_t ReadFromFile(char* buffer, uint32_t count);
    // Moves the position inside the member only (0 to the size inclusive), nothing is read.
    int64_t SeekInFile(int64_t offset, std::ios_base::seekdir direction);

private:
    using Header = std::array<unsigned char, kBlockSize>;

    bool ReadNextHeader();
    // False when fewer than a block came.
    bool ReadBlock(const char* operation);
    void CheckInput(const char* operation);
    void VerifyChecksum() const;
    void SeekInput(int64_t offset, const char* operation);
    void RequireHeader(const char* operation) const;
    [[noreturn]] void ThrowShortHeader() const;

    std::string _description;
    std::unique_ptr<std::istream> _ownedStream;
    std::istream* _input = nullptr;
    Header _header{};
    bool _hasHeader = false;      // there is a current member
    bool _pendingHeader = false;  // the first header, read by the constructor
    bool _endReached = false;
    int64_t _headerPosition = 0;
    int64_t _headerLength = 0;
    int64_t _readPosition = 0;
    int64_t _requestedPosition = 0;
    int64_t _size = 0;
    boost::posix_time::ptime _modificationTime;
    std::wstring _memberName;
};
