// Chooses the reader of a source path (directory, archive, or single log or text file) and the
// reader of an archive met inside a source, read from that file's byte stream.
#pragma once

#include "importer/SourceReaderInterface.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <istream>
#include <memory>
#include <string>

namespace SourceReaderManager {

// Whether the extension of the path's file name, lower-cased, is ".zip", ".gz", ".tgz" or ".tar".
bool IsArchive(const std::wstring& path);

// Whether the path's file name passes the built-in filter "*.log*;*.txt*".
bool IsLogOrTextFile(const std::wstring& path);

// The reader for the source, or null for a file that is neither archive nor log or text file.
// Throws std::runtime_error "Source \"<path>\" does not exist." or
// "Failed to read data from \"<path>\": <reason>".
std::unique_ptr<SourceReaderInterface> CreateReader(const std::wstring& path);

// The reader of the archive `name` read from `stream` (which must outlive it), taking
// `modificationTime` as its own; null for a null stream or a name that is no archive. An archive
// that cannot be opened is reported ("Error: Failed to read data from \"<name>\": <reason>", in
// the log and on the console) and gives null. Never throws.
std::unique_ptr<SourceReaderInterface> CreateNestedReader(const std::wstring& name,
                                                          const boost::posix_time::ptime& modificationTime,
                                                          std::istream* stream);

// How an archive type is read: from a path, or from a byte stream that outlives the reader.
using PathReaderFactory = std::unique_ptr<SourceReaderInterface> (*)(const std::wstring& path);
using StreamReaderFactory = std::unique_ptr<SourceReaderInterface> (*)(const std::wstring& name,
                                                                       const boost::posix_time::ptime& modificationTime,
                                                                       std::istream* stream);

// Reads archives with the lower-case extension (".zip", ".gz", ".tgz" or ".tar") through these
// factories instead of the built-in reader; null factories restore the built-in one. For tests.
void SetArchiveReaderForTesting(const std::wstring& extension, PathReaderFactory fromPath,
                                StreamReaderFactory fromStream);

}  // namespace SourceReaderManager
