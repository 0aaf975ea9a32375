// The reader of a tar archive: hands out its regular, non-empty members as files, and the files
// of members that are themselves archives through nested readers.
#pragma once

#include "common/utils/TarArchive.h"
#include "importer/ArchiveMemberStreams.h"
#include "importer/SourceReaderBase.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <istream>
#include <memory>
#include <string>

class TarSourceReader : public SourceReaderBase {
public:
    class File : public FileInterface {
    public:
        // The archive's current member as a seekable input device.
        using SeekableTarSourceDevice =
            ArchiveMemberDevice<TarArchive, &TarArchive::ReadFromFile, &TarArchive::SeekInFile>;

        // The archive's current member; the archive must outlive the file, which is meaningless
        // once the archive has moved to its next member.
        File(TarArchive* archive, std::wstring readerName);
        ~File() override;

        // The reader's name joined by "/" with the member's name.
        std::wstring GetFileName() const override { return _name; }
        // Both start at the member's first byte and share the archive's position.
        std::wistream* OpenTextStream(const std::wstring& charset) override;
        std::istream* OpenByteStream() override;

    private:
        TarArchive* _archive;
        std::wstring _memberName;
        std::wstring _name;
        ArchiveMemberStreams<SeekableTarSourceDevice> _streams;
    };

    // Opens the file and reads its first header; throws std::runtime_error (or the stream
    // library's error when the file cannot be opened) and the file system's error when its
    // last-write time cannot be read.
    explicit TarSourceReader(const std::wstring& path);
    // Reads the archive from `stream`, which must outlive the reader.
    TarSourceReader(const std::wstring& name, const boost::posix_time::ptime& modificationTime, std::istream* stream);
    ~TarSourceReader() override;

private:
    // The next regular member; directories, links and other records are passed over.
    std::unique_ptr<FileInterface> ReadNextFile() override;

    TarArchive _archive;
};
