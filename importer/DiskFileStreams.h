// The streams of one file on disk, shared by the directory and single-file readers: its byte
// stream over a file descriptor and the text-stream layers over that, plus the file system's
// facts about a path.
#pragma once

#include "importer/SeekableCodeConverter.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/stream.hpp>

#include <istream>
#include <memory>
#include <string>

// The last-write time of the path in whole seconds, as a UTC date-time. Throws
// boost::filesystem::filesystem_error.
boost::posix_time::ptime LastWriteTimeUtc(const boost::filesystem::path& path);

class DiskFileStreams {
public:
    static constexpr std::streamsize kByteBufferSize = 65536;

    DiskFileStreams() = default;
    DiskFileStreams(const DiskFileStreams&) = delete;
    DiskFileStreams& operator=(const DiskFileStreams&) = delete;

    // Opens `path` for reading, destroying the streams opened before. When the open itself
    // fails, the stream library's exception (with the system's reason) is thrown; when the file
    // opened but is not usable, "Failed to open \"<displayName>\"." is logged and written to the
    // console and the result is null.
    std::istream* OpenByteStream(const boost::filesystem::path& path, const std::wstring& displayName);
    // The same, with the text layers for the charset over the byte stream.
    std::wistream* OpenTextStream(const boost::filesystem::path& path, const std::wstring& displayName,
                                  const std::wstring& charset);

private:
    using ByteStream = boost::iostreams::stream<boost::iostreams::file_descriptor_source>;

    void Reset();

    // Declared below the byte stream, so the text layers over it are destroyed first.
    std::unique_ptr<ByteStream> _bytes;
    TextStreamLayers _text;
};
