#include "common/utils/StringConv.h"

namespace {

inline bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::wstring utf8_to_wstring(const std::string& utf8) {
    return utf8_to_wstring(utf8.data(), utf8.size());
}

std::wstring utf8_to_wstring(const char* text, size_t length) {
    std::wstring out;
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        size_t need;
        char32_t value;
        char32_t minimum;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1, value = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2, value = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3, value = lead & 0x07, minimum = 0x10000;
        } else {
            ++i;  // stray continuation byte or a lead byte no valid sequence starts with
            continue;
        }
        size_t j = 1;
        for (; j <= need && i + j < length && IsContinuation(bytes[i + j]); ++j) {
            value = (value << 6) | (bytes[i + j] & 0x3F);
        }
        if (j <= need) {
            i += j;  // broken off: the breaking byte starts the next sequence
            continue;
        }
        i += j;
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) continue;
        out.push_back(static_cast<wchar_t>(value));
    }
    return out;
}

std::string wstring_to_utf8(const std::wstring& wide) {
    return wstring_to_utf8(wide.data(), wide.size());
}

std::string wstring_to_utf8(const wchar_t* wide, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<char32_t>(wide[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}
