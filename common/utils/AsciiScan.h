// Fast scanning of ASCII runs in byte text, the encoding of one code point and the decoding of
// one sequence, shared by the UTF-8 converters (the stream facet and the byte extractor, which
// must decode exactly alike).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ascii_scan {

// Copies the leading ASCII bytes of `in` (at most `n`) into `out` as wide characters and
// returns how many it copied; checks eight bytes at a time.
inline size_t WidenAsciiRun(const unsigned char* in, size_t n, wchar_t* out) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, in + i, sizeof word);
        if (word & kHighBits) break;
        for (size_t k = 0; k < 8; ++k) out[i + k] = static_cast<wchar_t>(in[i + k]);
    }
    for (; i < n && in[i] < 0x80; ++i) out[i] = static_cast<wchar_t>(in[i]);
    return i;
}

// The length of the leading ASCII run of `in` (at most `n`).
inline size_t AsciiRunLength(const unsigned char* in, size_t n) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, in + i, sizeof word);
        if (word & kHighBits) break;
    }
    while (i < n && in[i] < 0x80) ++i;
    return i;
}

// Bytes of the UTF-8 form of `c`; 0 for a surrogate or a value above U+10FFFF, which have none.
inline size_t Utf8Width(char32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return (c >= 0xD800 && c <= 0xDFFF) ? 0 : 3;
    return c <= 0x10FFFF ? 4 : 0;
}

// Writes the UTF-8 form of `c`, whose width `width` (1 to 4) is Utf8Width(c), and returns the
// position after it.
inline char* EncodeUtf8(char32_t c, size_t width, char* to) {
    switch (width) {
    case 1:
        *to++ = static_cast<char>(c);
        break;
    case 2:
        *to++ = static_cast<char>(0xC0 | (c >> 6));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
        break;
    case 3:
        *to++ = static_cast<char>(0xE0 | (c >> 12));
        *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
        break;
    default:
        *to++ = static_cast<char>(0xF0 | (c >> 18));
        *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
        break;
    }
    return to;
}

constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Step {
    size_t consumed;  // 0: the input ends inside the sequence
    char32_t value;
};

// Decodes the sequence at `p` (not ASCII); the lead byte alone decides the length. Bad input
// becomes U+FFFD: a stray continuation byte or FE/FF by itself, a sequence broken off by a
// non-continuation byte up to that byte, and an overlong form, encoded surrogate, value above
// U+10FFFF or six-byte form as a whole.
inline Utf8Step DecodeUtf8Sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0xC0 || lead >= 0xFE) return {1, kReplacementChar};
    size_t length;
    char32_t value;
    char32_t minimum;
    if (lead < 0xE0) {
        length = 2, value = lead - 0xC0, minimum = 0x80;
    } else if (lead < 0xF0) {
        length = 3, value = lead - 0xE0, minimum = 0x800;
    } else if (lead < 0xF8) {
        length = 4, value = lead - 0xF0, minimum = 0x10000;
    } else {
        length = 6, value = 0, minimum = 0x110000;  // never a valid code point
    }
    for (size_t k = 1; k < length; ++k) {
        if (p + k == end) return {0, 0};
        const unsigned char byte = p[k];
        if ((byte & 0xC0) != 0x80) return {k, kReplacementChar};
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {length, kReplacementChar};
    }
    return {length, value};
}

}  // namespace ascii_scan
