// A set of byte values as 256 flags: one table look-up per byte where a scan asks "is this one
// of those characters". Plain data, so copies never refer back to the set they came from.
#pragma once

#include <cstddef>
#include <string_view>

class ByteSet {
public:
    constexpr ByteSet() = default;
    // The bytes of `members` (UTF-8 text counts byte by byte).
    constexpr explicit ByteSet(std::string_view members) {
        for (char c : members) _flags[static_cast<unsigned char>(c)] = true;
    }

    constexpr bool Contains(char c) const { return _flags[static_cast<unsigned char>(c)]; }

    // Index of the first byte of `text` in the set, or std::string_view::npos.
    constexpr size_t FindFirstIn(std::string_view text) const {
        for (size_t i = 0; i < text.size(); ++i) {
            if (Contains(text[i])) return i;
        }
        return std::string_view::npos;
    }

    // Index of the last byte of `text` in the set, or std::string_view::npos.
    constexpr size_t FindLastIn(std::string_view text) const {
        for (size_t i = text.size(); i > 0; --i) {
            if (Contains(text[i - 1])) return i - 1;
        }
        return std::string_view::npos;
    }

private:
    bool _flags[256] = {};
};
