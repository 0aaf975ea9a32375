// The reader of a zip archive source: hands out the archive's non-empty file entries as files,
// skips directory entries, and reads entries that are archives themselves through nested
// readers whose files it hands out in their place.
#pragma once

#include "common/utils/ZipArchive.h"
#include "importer/SeekableCodeConverter.h"
#include "importer/SourceReaderBase.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>
#include <boost/iostreams/stream.hpp>

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

class ZipSourceReader : public SourceReaderBase {
public:
    class File : public FileInterface {
    public:
        // The entry's data, repositionable: reading forwards decompresses (skipping what lies
        // before the position), going backwards reopens the entry. Damaged data (corrupt
        // compressed data, a CRC mismatch, data ending before the entry's size) throws ZipError
        // from read, so it never looks like a shorter file.
        class SeekableZipSourceDevice {
        public:
            typedef char char_type;
            struct category : boost::iostreams::input_seekable, boost::iostreams::device_tag {};

            static constexpr int64_t kSkipStep = 0x10000;

            // The entry must be open and outlive the device.
            explicit SeekableZipSourceDevice(ZipArchive::Entry& entry);

            // -1 at the end of the data.
            std::streamsize read(char* buffer, std::streamsize count);
            // Moves the position only; a target outside [0, size] throws std::runtime_error.
            std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction);

        private:
            void Skip(ZipArchive& archive, int64_t count);

            ZipArchive::Entry* _entry;
            int64_t _requestedPosition = 0;
            int64_t _size;
        };

        // Takes the open entry; `readerName` is the name of the reader handing the file out.
        File(ZipArchive::Entry&& entry, const std::wstring& readerName);

        // The reader's name and the entry's name joined with "/"; "\" in the entry's name is
        // taken as a separator too.
        std::wstring GetFileName() const override { return _name; }
        std::wistream* OpenTextStream(const std::wstring& charset) override;
        std::istream* OpenByteStream() override;

        // Closes the entry now, throwing what the close finds (ZipError).
        void Close();

    private:
        using ByteStream = boost::iostreams::stream<SeekableZipSourceDevice>;

        std::istream* OpenBytes();
        void ResetStreams();

        ZipArchive::Entry _entry;  // destroyed last: the streams read it
        std::wstring _name;
        std::unique_ptr<ByteStream> _bytes;
        TextStreamLayers _text;  // over _bytes, destroyed before it
    };

    // The archive file at `path`; throws ZipError when it cannot be opened, and the file
    // system's error when its last-write time cannot be read.
    explicit ZipSourceReader(const std::wstring& path);
    // The archive read from `stream` (which must outlive the reader), named `name` and taking
    // `modificationTime` as its own. Throws ZipError or the stream's errors.
    ZipSourceReader(const std::wstring& name, const boost::posix_time::ptime& modificationTime, std::istream* stream);
    ~ZipSourceReader() override;

private:
    // The next file entry; directory entries are passed over, and an entry that cannot be read
    // on its own is reported and skipped.
    std::unique_ptr<FileInterface> ReadNextFile() override;
    // Closes the entry, so that a CRC mismatch found by the close ends the walk as damage.
    void FinishFile(FileInterface& file) override;
    ZipArchive::Entry TakeEntry();

    ZipArchive _archive;
    bool _firstTaken = false;
};
