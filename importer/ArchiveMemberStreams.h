// The streams of one archive member, shared by the gzip and tar readers: a seekable device that
// reads the member through its archive, a byte stream over the device, and the text-stream layers
// over that byte stream.
#pragma once

#include "common/platform/Console.h"
#include "common/platform/SystemInfo.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"
#include "importer/SeekableCodeConverter.h"

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>
#include <boost/iostreams/stream.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ios>
#include <istream>
#include <limits>
#include <memory>
#include <string>

// The archive's current member as a seekable Boost.Iostreams input device: reads with `Read`
// (0 at the end of the member) and seeks with `Seek`, whose failures it throws.
template <class Archive, uint32_t (Archive::*Read)(char*, uint32_t),
          int64_t (Archive::*Seek)(int64_t, std::ios_base::seekdir)>
class ArchiveMemberDevice {
public:
    typedef char char_type;
    struct category : boost::iostreams::input_seekable, boost::iostreams::device_tag {};

    // The archive must outlive the device.
    explicit ArchiveMemberDevice(Archive* archive) : _archive(archive) {}

    // -1 at the end of the member.
    std::streamsize read(char* buffer, std::streamsize count) {
        const auto step = static_cast<uint32_t>(std::min<std::streamsize>(count, std::numeric_limits<uint32_t>::max()));
        const uint32_t got = (_archive->*Read)(buffer, step);
        return got == 0 && count > 0 ? -1 : static_cast<std::streamsize>(got);
    }
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction) {
        return std::streampos((_archive->*Seek)(offset, direction));
    }

private:
    Archive* _archive;
};

template <class Device>
class ArchiveMemberStreams {
public:
    static constexpr std::streamsize kByteBufferSize = 65536;

    ArchiveMemberStreams() = default;
    ~ArchiveMemberStreams() { Reset(); }
    ArchiveMemberStreams(const ArchiveMemberStreams&) = delete;
    ArchiveMemberStreams& operator=(const ArchiveMemberStreams&) = delete;

    // A new byte stream over `device`, replacing the streams opened before. When it is not usable,
    // "Failed to open \"<memberName>\"." is logged and written to the console and the result is
    // null. A failure of the device while reading sets the stream's badbit.
    std::istream* OpenByteStream(const Device& device, const std::wstring& memberName) {
        Reset();
        errno = 0;
        _bytes = std::make_unique<ByteStream>(device, kByteBufferSize);
        if (errno != 0 || _bytes->fail()) {
            std::wstring message = L"Failed to open \"" + memberName + L"\".";
            if (errno != 0) {
                message += L" Error: " + utf8_to_wstring(platform::GetErrorText(errno));
                errno = 0;
            }
            LOG_ERROR << message;
            ConsoleWriteLine(message);
            Reset();
            return nullptr;
        }
        return _bytes.get();
    }

    // The same with the text layers for the charset over the byte stream; a failure of the device
    // throws out of the text stream's reads.
    std::wistream* OpenTextStream(const Device& device, const std::wstring& memberName, const std::wstring& charset) {
        std::istream* bytes = OpenByteStream(device, memberName);
        if (bytes == nullptr) return nullptr;
        return _text.Open(*bytes, charset);
    }

    void Reset() {
        _text.Reset();
        _bytes.reset();
    }

private:
    using ByteStream = boost::iostreams::stream<Device>;

    std::unique_ptr<ByteStream> _bytes;
    TextStreamLayers _text;
};
