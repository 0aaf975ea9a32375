// The reader of a gzip file (.gz, .tgz): hands out its decompressed data (all its members, read
// as one) as one file, or, when that is itself an archive (the tar archive of a .tgz), the files
// of that archive through a nested reader.
#pragma once

#include "common/utils/GzipArchive.h"
#include "importer/ArchiveMemberStreams.h"
#include "importer/SourceReaderInterface.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>

#include <istream>
#include <memory>
#include <string>

class GzipSourceReader : public SourceReaderInterface {
public:
    class File : public FileInterface {
    public:
        // The member of the archive as a seekable Boost.Iostreams input device; its failures are
        // thrown from read and seek.
        class SeekableGzipSourceDevice {
        public:
            typedef char char_type;
            struct category : boost::iostreams::input_seekable, boost::iostreams::device_tag {};

            explicit SeekableGzipSourceDevice(GzipArchive* archive) : _archive(archive) {}

            // -1 at the end of the member.
            std::streamsize read(char* buffer, std::streamsize count);
            std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction);

        private:
            GzipArchive* _archive;
        };

        // The archive must outlive the file. The modification time is the member's stored time.
        File(GzipArchive* archive, std::wstring readerName);
        ~File() override;

        // The reader's name joined by "/" with the stored member name, or, when none is stored,
        // with the reader's file name without its last extension (".tar" added for ".tgz").
        std::wstring GetFileName() const override;
        // Decompresses the member once to learn its size, the first time it is asked; throws what
        // the archive throws.
        uint64_t GetFileSize() const override;
        // Both start at the member's first byte and share the archive's position.
        std::wistream* OpenTextStream(const std::wstring& charset) override;
        std::istream* OpenByteStream() override;

    private:
        GzipArchive* _archive;
        std::wstring _readerName;
        mutable bool _sizeKnown = false;
        mutable uint64_t _memberSize = 0;
        ArchiveMemberStreams<SeekableGzipSourceDevice> _streams;
    };

    // Opens the file and reads its gzip header; throws std::runtime_error (or the stream
    // library's error when the file cannot be opened) and the file system's error when its
    // last-write time cannot be read.
    explicit GzipSourceReader(const std::wstring& path);
    // Reads the archive from `stream`, which must outlive the reader.
    GzipSourceReader(const std::wstring& name, const boost::posix_time::ptime& modificationTime,
                     std::istream* stream);
    ~GzipSourceReader() override;

    // The member (or the files of the archive it holds) once; a member of zero bytes is skipped
    // with a message. Errors of the archive are logged ("Corrupted gzip archive. Error: ...") and
    // end the reader.
    FileInterface* GetNextFile() override;

private:
    GzipArchive _archive;
    std::unique_ptr<File> _currentFile;
};
