#include "common/utils/Utf8Repair.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the unit that starts at `p`: a whole well-formed sequence (`valid` set) or the
// maximal ill-formed subpart there (at least one byte).
std::size_t UnitLength(const unsigned char* p, std::size_t available, bool& valid) {
    const unsigned char lead = p[0];
    valid = false;
    if (lead < 0x80) {
        valid = true;
        return 1;
    }
    std::size_t trail;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        if (lead == 0xE0) {
            low = 0xA0;  // overlong below
        } else if (lead == 0xED) {
            high = 0x9F;  // surrogates above
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // above U+10FFFF
        }
    } else {
        return 1;
    }
    for (std::size_t i = 1; i <= trail; ++i) {
        if (i >= available || p[i] < low || p[i] > high) {
            return i;
        }
        low = 0x80;
        high = 0xBF;
    }
    valid = true;
    return trail + 1;
}

// Index of the first byte at or after `from` that is not ASCII, or the size.
std::size_t SkipAscii(const unsigned char* p, std::size_t from, std::size_t size) {
    std::size_t i = from;
#ifdef __SSE2__
    for (; i + 16 <= size; i += 16) {
        const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
#endif
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof(word));
        if ((word & 0x8080808080808080ULL) != 0) {
            break;
        }
    }
    while (i < size && p[i] < 0x80) {
        ++i;
    }
    return i;
}

}  // namespace

bool IsValidUtf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = SkipAscii(p, 0, size);
    while (i < size) {
        bool valid;
        i += UnitLength(p + i, size - i, valid);
        if (!valid) {
            return false;
        }
        i = SkipAscii(p, i, size);
    }
    return true;
}

void AppendRepairedUtf8(std::string_view text, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t copied = 0;  // bytes before this are in `out` already
    std::size_t i = 0;
    while (i < size) {
        i = SkipAscii(p, i, size);
        if (i == size) {
            break;
        }
        bool valid;
        const std::size_t length = UnitLength(p + i, size - i, valid);
        if (!valid) {
            out.append(text.data() + copied, i - copied);
            out.append(kReplacement, 3);
            copied = i + length;
        }
        i += length;
    }
    out.append(text.data() + copied, size - copied);
}

std::string RepairUtf8(std::string_view text) {
    std::string out;
    if (IsValidUtf8(text)) {
        out.assign(text);
    } else {
        out.reserve(text.size() + 8);
        AppendRepairedUtf8(text, out);
    }
    return out;
}

RepairedCharCounter::RepairedCharCounter(std::string_view text)
    : _text(text), _asciiPrefix(SkipAscii(reinterpret_cast<const unsigned char*>(text.data()), 0, text.size())) {}

unsigned RepairedCharCounter::Count(std::size_t byteOffset) {
    if (_asciiPrefix == _text.size()) {
        return static_cast<unsigned>(_text.size());
    }
    if (_count != 0 && byteOffset <= _lastStart) {
        // Everything counted so far was one byte per character: the offset is the answer.
        if (_position == _count) {
            return static_cast<unsigned>(byteOffset);
        }
        _position = 0;
        _lastStart = 0;
        _count = 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(_text.data());
    const std::size_t stop = byteOffset < _text.size() ? byteOffset : _text.size();
    while (_position < stop) {
        // A run of ASCII is one character per byte.
        const std::size_t ascii = SkipAscii(p, _position, stop);
        if (ascii != _position) {
            _count += static_cast<unsigned>(ascii - _position);
            _lastStart = ascii - 1;
            _position = ascii;
            continue;
        }
        bool valid;
        _lastStart = _position;
        _position += UnitLength(p + _position, _text.size() - _position, valid);
        ++_count;
    }
    return _count;
}
