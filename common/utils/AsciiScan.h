// Fast scanning of ASCII runs in byte text, shared by the UTF-8 decoders.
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

}  // namespace ascii_scan
