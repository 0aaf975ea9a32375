// Reads a zip archive, from a file on disk or from a byte stream when the archive lies inside
// another archive: steps through the entries of its central directory and reads the data of the
// current entry.
#pragma once

#include "common/utils/CachingDevice.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/iostreams/stream.hpp>

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

class ZipIStreamApi;

// Every failure of ZipArchive. Failures of the stream an archive is read from come through as
// the stream's own exceptions.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of a zip library result code: "no error", "end of list", "zip error code -1",
// "invalid argument", "bad zip file", "internal error", "crc error"; "unknown error" otherwise.
std::string GetZipErrorText(int code);

class ZipArchive {
public:
    // An entry that cannot be read although the directory around it is sound (an unsupported
    // compression method, an impossible date): the archive stands on it, not opened, and
    // GoToNextFile goes on after it.
    class EntryError : public ZipError {
    public:
        using ZipError::ZipError;
    };

    // One entry of the central directory, held open for reading while its owner is set. Only
    // one entry of an archive is open at a time: destroy (or Close) it before taking the next.
    class Entry {
    public:
        // The empty entry, without owner: the end of the central directory.
        Entry() = default;
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&& other) noexcept;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        // Closes the entry; errors of the close are not reported (use Close for that).
        ~Entry();

        explicit operator bool() const { return _owner != nullptr; }
        ZipArchive* GetOwner() const { return _owner; }
        // As stored, decoded as UTF-8; its separators are kept.
        const std::wstring& GetName() const { return _name; }
        // Uncompressed.
        uint64_t GetSize() const { return _size; }
        // UTC; 1980-01-01 00:00:00 when the archive stores no time (a zero stamp).
        const boost::posix_time::ptime& GetTime() const { return _time; }

        // Closes the entry and leaves it without owner; throws the close's ZipError (a CRC
        // mismatch of an entry read to its end).
        void Close();

    private:
        friend class ZipArchive;

        ZipArchive* _owner = nullptr;
        uint64_t _number = 0;  // which opening of the owner's current entry this is
        std::wstring _name;
        uint64_t _size = 0;
        boost::posix_time::ptime _time;
    };

    // Opens the archive file; throws ZipError "Cannot open file <path>." [" Error: <reason>"].
    explicit ZipArchive(const std::wstring& path);
    // Reads the archive from `stream` (which must outlive the archive) through a cache that
    // holds its start, its end and its central directory. Throws ZipError "Cannot open zip file
    // on given stream." [" Error: <reason>"], or what the stream throws.
    explicit ZipArchive(std::istream& stream);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The first entry, opened. Throws ZipError "Cannot seek to first file in zip." (also for an
    // archive without entries), EntryError, or the errors of making an entry.
    Entry GoToFirstFile();
    // The next entry, opened; the empty entry after the last. Throws EntryError for an entry
    // that must be skipped, and ZipError "Cannot read file info in zip." when the directory
    // cannot be read further. An entry whose data overlaps the data of an entry listed before
    // it is skipped: directory entries that share one member make a small archive unpack to
    // endless data.
    Entry GoToNextFile();

    // Opens the current entry anew, at its start. Throws ZipError "Cannot open file in zip.".
    void OpenCurrentFile();
    // Bytes read, 0 at the end of the entry's data. Throws ZipError "Cannot read from file in
    // zip." (corrupt or truncated data).
    uint32_t ReadCurrentFile(char* buffer, uint32_t count);
    // Nothing when no entry is open. Throws ZipError "Cannot close file in zip. Error: <code
    // text>" ("crc error" for an entry read to its end whose data does not match).
    void CloseCurrentFile();
    // Bytes ReadCurrentFile delivered since the current entry was opened.
    uint64_t GetCurrentFileReadPosition() const { return _readPosition; }

private:
    Entry MakeEntry();
    // Records the current entry's data range; EntryError when it overlaps one recorded before.
    void ClaimDataRange(uint64_t start, uint64_t length, const std::wstring& name);
    // Closes the open entry, if any, ignoring the result; with a number, only when that entry
    // is still the one open (an entry left over must not close its successor).
    void CloseQuietly() noexcept;
    void CloseQuietly(uint64_t number) noexcept;
    void RethrowPending();

    // Closes a zip library handle.
    struct HandleCloser {
        void operator()(void* handle) const noexcept;
    };

    // The handle reads through the stream: declared after what it uses, so it is closed first.
    std::unique_ptr<ZipIStreamApi> _api;
    std::unique_ptr<BoostCachingDevice> _device;
    std::unique_ptr<boost::iostreams::stream<BoostCachingDevice>> _stream;
    std::unique_ptr<void, HandleCloser> _handle;
    bool _currentFileOpen = false;
    uint64_t _entryNumber = 0;
    // Where the data of each entry listed so far lies: start -> end, as archive offsets.
    std::map<uint64_t, uint64_t> _dataRanges;
    uint64_t _readPosition = 0;
};
