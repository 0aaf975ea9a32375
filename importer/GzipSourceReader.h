// The reader of a gzip file (.gz, .tgz): hands out its decompressed data (all its members, read
// as one) as one file, or, when that is itself an archive (the tar archive of a .tgz), the files
// of that archive through a nested reader.
#pragma once

#include "common/utils/GzipArchive.h"
#include "importer/ArchiveMemberStreams.h"
#include "importer/SourceReaderBase.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <istream>
#include <memory>
#include <string>

class GzipSourceReader : public SourceReaderBase {
public:
    class File : public FileInterface {
    public:
        // The archive's data as a seekable input device.
        using SeekableGzipSourceDevice = ArchiveMemberDevice<GzipArchive, &GzipArchive::Read, &GzipArchive::Seek>;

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
    GzipSourceReader(const std::wstring& name, const boost::posix_time::ptime& modificationTime, std::istream* stream);
    ~GzipSourceReader() override;

private:
    // The data as one file, once.
    std::unique_ptr<FileInterface> ReadNextFile() override;
    // Emptiness needs no decompression of the data; the size itself is learnt only when asked.
    bool IsEmptyFile(FileInterface&) override { return _archive.IsEmpty(); }

    GzipArchive _archive;
    bool _taken = false;
};
