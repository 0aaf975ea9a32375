#include "importer/DiskFileStreams.h"

#include "common/platform/Console.h"
#include "common/platform/SystemInfo.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/filesystem/operations.hpp>

#include <cerrno>

namespace fs = boost::filesystem;

boost::posix_time::ptime LastWriteTimeUtc(const fs::path& path) {
    return boost::posix_time::from_time_t(fs::last_write_time(path));
}

void DiskFileStreams::Reset() {
    _text.Reset();
    _bytes.reset();
}

std::istream* DiskFileStreams::OpenByteStream(const fs::path& path, const std::wstring& displayName) {
    Reset();
    errno = 0;
    boost::iostreams::file_descriptor_source source(path.native(), std::ios_base::in | std::ios_base::binary);
    if (errno == 0 && source.is_open()) _bytes = std::make_unique<ByteStream>(source, kByteBufferSize);
    if (errno != 0 || !source.is_open() || !_bytes || _bytes->fail()) {
        std::wstring message = L"Failed to open \"" + displayName + L"\".";
        if (errno != 0) {
            message += L" Error: " + utf8_to_wstring(platform::GetErrorText(errno));
            errno = 0;
        }
        LOG_ERROR << message;
        ConsoleWriteLine(message);
        _bytes.reset();
        return nullptr;
    }
    return _bytes.get();
}

std::wistream* DiskFileStreams::OpenTextStream(const fs::path& path, const std::wstring& displayName,
                                               const std::wstring& charset) {
    std::istream* bytes = OpenByteStream(path, displayName);
    if (bytes == nullptr) return nullptr;
    return _text.Open(*bytes, charset);
}
