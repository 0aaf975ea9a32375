// Wide text encoded as the UTF-16 bytes a log file holds, for tests of the decoders.
#pragma once

#include <string>

enum class ByteOrder { LittleEndian, BigEndian };

// One code unit per character up to U+FFFF, a surrogate pair above; no byte-order mark.
inline std::string EncodeUtf16(const std::wstring& text, ByteOrder order) {
    std::string bytes;
    auto put = [&](unsigned unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += order == ByteOrder::BigEndian ? high : low;
        bytes += order == ByteOrder::BigEndian ? low : high;
    };
    for (wchar_t c : text) {
        const auto code = static_cast<unsigned>(c);
        if (code > 0xFFFF) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}
