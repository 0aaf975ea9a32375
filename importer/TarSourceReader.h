// The reader of a tar archive: hands out its regular, non-empty members as files, and the files
// of members that are themselves archives through nested readers.
#pragma once

#include "common/utils/TarArchive.h"
#include "importer/ArchiveMemberStreams.h"
#include "importer/SourceReaderInterface.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>

#include <istream>
#include <memory>
#include <string>

class TarSourceReader : public SourceReaderInterface {
public:
    class File : public FileInterface {
    public:
        // The current member of the archive as a seekable Boost.Iostreams input device; its
        // failures are thrown from read and seek.
        class SeekableTarSourceDevice {
        public:
            typedef char char_type;
            struct category : boost::iostreams::input_seekable, boost::iostreams::device_tag {};

            explicit SeekableTarSourceDevice(TarArchive* archive) : _archive(archive) {}

            // -1 at the end of the member.
            std::streamsize read(char* buffer, std::streamsize count);
            std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction);

        private:
            TarArchive* _archive;
        };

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

    // The next regular member of non-zero size (members of zero bytes are skipped with a message),
    // or the next file of a member that is an archive. An error of the archive is logged
    // ("Corrupted tar archive. Error: ...") and ends the reader.
    FileInterface* GetNextFile() override;

private:
    TarArchive _archive;
    std::unique_ptr<File> _currentFile;
    bool _failed = false;
};
