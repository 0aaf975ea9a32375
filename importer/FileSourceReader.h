// The reader of a single log or text file: hands out that one file, once.
#pragma once

#include "importer/DiskFileStreams.h"
#include "importer/SourceReaderInterface.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

class FileSourceReader : public SourceReaderInterface {
public:
    class File : public FileInterface {
    public:
        // Reads the file's last-write time and size; throws the file system's error.
        explicit File(std::wstring path);

        // The path passed to the constructor, unchanged.
        std::wstring GetFileName() const override { return _name; }
        std::wistream* OpenTextStream(const std::wstring& charset) override;
        std::istream* OpenByteStream() override;

    private:
        // The file name without its folders, for messages.
        std::wstring DisplayName() const;

        std::wstring _name;
        boost::filesystem::path _openPath;
        DiskFileStreams _streams;
    };

    // Throws the file system's error when the file's last-write time cannot be read.
    explicit FileSourceReader(const std::wstring& path);

    // The file on the first call (null when it is empty or cannot be read, both reported);
    // null on every later call once it was made.
    FileInterface* GetNextFile() override;

private:
    std::unique_ptr<File> _currentFile;
};
