#include "common/utils/StringConv.h"

#include "common/utils/AsciiScan.h"
#include "common/utils/StringUtils.h"

#include <cstring>

namespace {

inline bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes strictly, handing each valid code point to `emit`. Shared by the conversion and the
// UTF-16 length so that both read the text the same way.
template <class Emit>
void DecodeUtf8Strict(const unsigned char* bytes, size_t length, Emit&& emit) {
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            emit(static_cast<char32_t>(lead));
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
        i += j;  // when broken off, the breaking byte starts the next sequence
        if (j <= need) continue;
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) continue;
        emit(value);
    }
}

}  // namespace

std::wstring utf8_to_wstring(const std::string& utf8) { return utf8_to_wstring(utf8.data(), utf8.size()); }

std::wstring utf8_to_wstring(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Never more characters than bytes; the size is trimmed at the end.
    std::wstring out(length, L'\0');
    wchar_t* dest = out.data();
    size_t i = 0;
    while (i < length) {
        const size_t ascii = ascii_scan::WidenAsciiRun(bytes + i, length - i, dest);
        dest += ascii;
        i += ascii;
        if (i == length) break;
        // Decode the non-ASCII stretch up to the next ASCII byte that is not a continuation
        // of it; the strict decoder decides where a sequence ends.
        size_t end = i + 1;
        while (end < length && bytes[end] >= 0x80) ++end;
        DecodeUtf8Strict(bytes + i, end - i, [&dest](char32_t c) { *dest++ = static_cast<wchar_t>(c); });
        i = end;
    }
    out.resize(static_cast<size_t>(dest - out.data()));
    return out;
}

std::string wstring_to_utf8(const std::wstring& wide) { return wstring_to_utf8(wide.data(), wide.size()); }

std::string wstring_to_utf8(const wchar_t* wide, size_t length) {
    std::string out(length, '\0');
    char* dest = out.data();
    size_t i = 0;
    // ASCII first: the common case needs no sizing pass. Whole blocks go in one test each.
    constexpr size_t kBlock = 16;
    while (length - i >= kBlock) {
        char32_t bits = 0;
        for (size_t k = 0; k < kBlock; ++k) bits |= static_cast<char32_t>(wide[i + k]);
        if (bits >= 0x80) break;
        for (size_t k = 0; k < kBlock; ++k) dest[k] = static_cast<char>(wide[i + k]);
        dest += kBlock;
        i += kBlock;
    }
    while (i < length && static_cast<char32_t>(wide[i]) < 0x80) {
        *dest++ = static_cast<char>(wide[i]);
        ++i;
    }
    if (i == length) return out;
    size_t extra = 0;
    for (size_t k = i; k < length; ++k) extra += ascii_scan::Utf8Width(static_cast<char32_t>(wide[k]));
    const size_t done = static_cast<size_t>(dest - out.data());
    out.resize(done + extra);
    dest = out.data() + done;
    for (; i < length; ++i) {
        const auto c = static_cast<char32_t>(wide[i]);
        // Surrogates and values beyond U+10FFFF have no UTF-8 form and are dropped.
        const size_t width = ascii_scan::Utf8Width(c);
        if (width != 0) dest = ascii_scan::EncodeUtf8(c, width, dest);
    }
    return out;
}

std::string utf8_to_lower(const std::string& utf8) { return wstring_to_utf8(wstring_to_lower(utf8_to_wstring(utf8))); }

std::wstring ansi_to_wstring(const char* text) {
    if (text == nullptr) return std::wstring();
    return utf8_to_wstring(text, std::strlen(text));
}

size_t Utf16Length(std::wstring_view wide) {
    size_t units = wide.size();
    for (wchar_t c : wide) units += static_cast<char32_t>(c) > 0xFFFF ? 1 : 0;
    return units;
}

size_t Utf16Length(std::string_view utf8) {
    size_t units = 0;
    DecodeUtf8Strict(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
                     [&units](char32_t c) { units += c > 0xFFFF ? 2 : 1; });
    return units;
}
