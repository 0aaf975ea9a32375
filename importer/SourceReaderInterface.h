// A source of files (a directory tree, an archive, a single file) that hands out its files one
// at a time, and the file it hands out: name, modification time, size, and a wide text stream
// or a byte stream over its data.
//     std::unique_ptr<SourceReaderInterface> reader = SourceReaderManager::CreateReader(path);
//     while (SourceReaderInterface::FileInterface* file = reader->GetNextFile()) {
//         std::wistream* text = file->OpenTextStream(L"UTF-8");  // null: reported, skip it
//         if (text) Extract(*text, file->GetFileName());         // valid until the next file
//     }
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>

class SourceReaderInterface {
public:
    class FileInterface {
    public:
        virtual ~FileInterface() = default;

        // The full name: the name of the reader that handed the file out, joined with the
        // file's path inside that source.
        virtual std::wstring GetFileName() const = 0;
        // UTC.
        virtual boost::posix_time::ptime GetModificationTime() const { return _modificationTime; }
        virtual void SetModificationTime(const boost::posix_time::ptime& time) { _modificationTime = time; }
        virtual uint64_t GetFileSize() const { return _size; }
        // The file's text decoded in `charset` ("UTF-8", "UTF-16LE", "UTF-16BE"; anything else
        // reads as UTF-8), or null when the file could not be opened (reported). The stream is
        // owned by the file and replaced by the next open of either stream. A read error of the
        // data throws out of the stream's read (its exception mask holds badbit); positions are
        // byte offsets into the file's data.
        virtual std::wistream* OpenTextStream(const std::wstring& charset) = 0;
        // The file's bytes, or null when the file could not be opened (reported). Owned by the
        // file; opening either stream again destroys it.
        virtual std::istream* OpenByteStream() = 0;

    protected:
        FileInterface() = default;
        FileInterface(const boost::posix_time::ptime& modificationTime, uint64_t size)
            : _modificationTime(modificationTime), _size(size) {}

        boost::posix_time::ptime _modificationTime;
        uint64_t _size = 0;
    };

    virtual ~SourceReaderInterface() = default;

    // The next file, owned by this reader (or by its nested reader) and valid until the next
    // call; null when the source is exhausted or the reader met an error that it reported.
    virtual FileInterface* GetNextFile() = 0;

    // The source's path; for a nested reader, the full name of the archive file it reads.
    const std::wstring& GetName() const { return _name; }
    // UTC; for a nested reader, the time of the archive file it reads.
    const boost::posix_time::ptime& GetModificationTime() const { return _modificationTime; }

protected:
    SourceReaderInterface(std::wstring name, const boost::posix_time::ptime& modificationTime)
        : _name(std::move(name)), _modificationTime(modificationTime) {}

    // A file of size 0 is never handed out; says so in the log and on the console.
    static void ReportZeroLengthFile(const std::wstring& name);
    // Opens the archive `file`, whose byte stream is `bytes`, as this reader's nested reader
    // and returns its first file. Null when the archive cannot be opened (reported) or holds
    // nothing; no nested reader is left open then.
    FileInterface* OpenNestedReader(const FileInterface& file, std::istream* bytes);

    // Declared in this order so that the nested reader goes before the name, and both after
    // the members a derived reader adds.
    std::wstring _name;
    std::unique_ptr<SourceReaderInterface> _nestedReader;
    boost::posix_time::ptime _modificationTime;
};
