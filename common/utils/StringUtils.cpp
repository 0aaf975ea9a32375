#include "common/utils/StringUtils.h"

#include "common/platform/TextClass.h"

std::wstring wstring_to_lower(const std::wstring& text) {
    std::wstring out(text.c_str());  // up to the first NUL
    for (wchar_t& c : out) c = platform::CharLower(c);
    return out;
}

bool IsLetterOrKana(wchar_t c) {
    return platform::IsCharAlpha(c) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FF);
}

std::string Base64Encode(const void* data, size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(kAlphabet[(v >> 6) & 0x3F]);
        out.push_back(kAlphabet[v & 0x3F]);
    }
    const size_t rest = length - i;
    if (rest > 0) {
        const unsigned v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

unsigned Utf8CharCounter::ToCharOffset(size_t byteOffset) {
    const auto isContinuation = [this](size_t i) { return (static_cast<unsigned char>(_text[i]) & 0xC0) == 0x80; };
    if (byteOffset < _position) {
        // Everything counted so far was one byte per character: the offset is the answer.
        if (_position == _count) return static_cast<unsigned>(byteOffset);
        _position = 0;
        _count = 0;
    }
    const size_t stop = byteOffset < _text.size() ? byteOffset : _text.size();
    for (; _position < stop; ++_position) {
        if (!isContinuation(_position)) ++_count;
    }
    while (_position < _text.size() && isContinuation(_position)) ++_position;
    return _count;
}

void AsciiToLower(std::wstring& text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
}

void EscapeLineBreaks(std::wstring& text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (wchar_t c : text) {
        if (c == L'\r') {
            escaped += L"\\r";
        } else if (c == L'\n') {
            escaped += L"\\n";
        } else {
            escaped += c;
        }
    }
    text.swap(escaped);
}
