// The walk every reader of a source with several files shares (a folder, a zip, gzip or tar
// archive): first the files of the open nested reader; then the source's own files, one at a
// time, from the reader's ReadNextFile. An empty file is skipped with a message, and a file that is
// an archive is opened as the nested reader, whose files are handed out in its place.
//
// Adding an archive format: derive its reader from SourceReaderBase, hand out the archive's
// members from ReadNextFile (streams through ArchiveMemberStreams over an ArchiveMemberDevice),
// call ReleaseFiles() first in the destructor, and add the extension's row to the reader table in
// SourceReaderManager.cpp.
#pragma once

#include "importer/SourceReaderInterface.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <istream>
#include <memory>
#include <string>

class SourceReaderBase : public SourceReaderInterface {
public:
    // Null when the walk is over: at the end of the source, or after an error of an archive,
    // which is logged ("Corrupted <kind> archive. Error: <reason>") and ends its reader. A
    // folder's errors pass on to the caller.
    FileInterface* GetNextFile() final;

protected:
    // `archiveKind` names the archive in the message above ("zip", "gzip", "tar"); null for a
    // folder.
    SourceReaderBase(std::wstring name, const boost::posix_time::ptime& modificationTime, const wchar_t* archiveKind)
        : SourceReaderInterface(std::move(name), modificationTime), _archiveKind(archiveKind) {}

    // The source's next file, or null at its end. The walk holds it until it moves on.
    virtual std::unique_ptr<FileInterface> ReadNextFile() = 0;
    // The walk moves past a file it handed out (or whose nested reader is done): a reader that
    // must close it to learn of an error does so here, throwing that error.
    virtual void FinishFile(FileInterface&) {}
    // A file skipped as empty.
    virtual bool IsEmptyFile(FileInterface& file) { return file.GetFileSize() == 0; }
    // The byte stream of a file that is an archive, or null (reported) to skip it.
    virtual std::istream* OpenArchiveBytes(FileInterface& file) { return file.OpenByteStream(); }

    // Releases the nested reader, then the current file. Both may read members of the derived
    // reader, which are gone before this base's own members: every derived destructor calls it.
    void ReleaseFiles() noexcept;

private:
    const wchar_t* _archiveKind;
    std::unique_ptr<FileInterface> _currentFile;
    bool _ended = false;
};
