// The reader of a directory source: every non-empty file of the tree in walk order, with the
// archives met among them opened as nested readers whose files are handed out in their place.
#pragma once

#include "importer/DirectoryIterator.h"
#include "importer/DiskFileStreams.h"
#include "importer/SourceReaderBase.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

class DirectorySourceReader : public SourceReaderBase {
public:
    class File : public FileInterface {
    public:
        // Reads the file's last-write time and size; throws the file system's error.
        File(boost::filesystem::path path, std::wstring root);

        // The path as text: the source's path joined with the file's path below it.
        std::wstring GetFileName() const override;
        std::wistream* OpenTextStream(const std::wstring& charset) override;
        std::istream* OpenByteStream() override;

    private:
        // The path relative to the root, for messages.
        std::wstring DisplayName() const;

        boost::filesystem::path _path;  // opened by this native path
        std::wstring _name;
        std::wstring _root;
        DiskFileStreams _streams;
    };

    // Throws as DirectoryIterator does, and the file system's error when the directory's
    // last-write time cannot be read.
    explicit DirectorySourceReader(const std::wstring& path);
    ~DirectorySourceReader() override;

private:
    std::unique_ptr<FileInterface> ReadNextFile() override;
    // An archive that cannot be opened is skipped like an unreadable log file.
    std::istream* OpenArchiveBytes(FileInterface& file) override;

    DirectoryIterator _iterator;
};
