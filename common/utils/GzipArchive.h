// The data of a gzip file (.gz, .tgz) as a repositionable sequence of decompressed bytes: reads
// at any position and seeks from the start, the current position or the end, although the data
// can only be decompressed forwards (a read behind what was decompressed starts over).
#pragma once

#include <zlib.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <string>
#include <vector>

// Every failure is a std::runtime_error. A failure of zlib or of the input closes the archive
// first (the inflater ends, the owned stream is released), so it cannot be read again; a seek
// outside the data throws and leaves the archive usable. Members concatenated in one file are
// read as one continuous sequence, as gzip itself reads them; bytes after a member that do not
// begin another member end the data and are ignored. Name and time are those of the first member.
class GzipArchive {
public:
    static constexpr size_t kInputBufferSize = 65536;
    static constexpr size_t kNameBufferSize = 1024;

    // Opens the file and reads the gzip header.
    explicit GzipArchive(const std::wstring& path);
    // Reads from the stream (from its position 0), which must outlive the archive.
    explicit GzipArchive(std::istream* input);
    ~GzipArchive();

    GzipArchive(const GzipArchive&) = delete;
    GzipArchive& operator=(const GzipArchive&) = delete;

    // Bytes placed in the buffer from the current position on; fewer than count only at the end
    // of the data, 0 there.
    uint32_t Read(char* buffer, uint32_t count);
    // Moves the position only; a seek from the end first decompresses to the end. Throws when the
    // target is negative or, once the size is known, beyond it.
    int64_t Seek(int64_t offset, std::ios_base::seekdir direction);
    // The decompressed size; the first call decompresses the rest of the data. The position is
    // not moved.
    int64_t GetSize();
    // True when the file holds no data (every member is empty). Decides without producing any
    // output, so it costs no restart of the decompression.
    bool IsEmpty();

    // The name stored in the first header ("\" read as a separator, so "/" separated); empty when none.
    const std::wstring& GetFileName() const { return _memberName; }
    // 1970-01-01 00:00:00 UTC when the header stores no time.
    const boost::posix_time::ptime& GetModificationTime() const { return _memberTime; }

private:
    void OpenMember();
    void ReadHeader();
    // Reads more input after the first `keep` bytes of the input buffer.
    void FillInput(uInt keep = 0);
    // At the end of a member: true when another member follows, the inflater then being reset
    // for it.
    bool StartNextMember();
    void CheckInput(const char* operation);
    void CheckInflateResult(int result);
    void EnsureOpen();
    // Inflates up to count bytes into out; stops early only at the end of the data.
    uint32_t Inflate(char* out, uint32_t count);
    void MoveToRequestedPosition();
    void Rewind();
    void Close() noexcept;
    [[noreturn]] void Fail(const std::string& message);

    std::string _description;
    std::wstring _memberName;
    boost::posix_time::ptime _memberTime;
    // Ends and frees an inflater.
    struct InflaterEnd {
        void operator()(z_stream* stream) const noexcept;
    };

    std::unique_ptr<std::istream> _ownedStream;
    std::istream* _input = nullptr;
    // Allocated, not a member: zlib's state points back at its stream, which must not move.
    std::unique_ptr<z_stream, InflaterEnd> _inflater;
    bool _finished = false;  // the inflater has met the end of the last member
    gz_header _header{};
    std::vector<unsigned char> _nameBuffer;
    std::vector<char> _inputBuffer;
    std::vector<char> _scratch;
    int64_t _requestedPosition = 0;
    int64_t _inflatedPosition = 0;
    bool _endKnown = false;
    int64_t _totalSize = 0;
};
