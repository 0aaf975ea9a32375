// Repair of UTF-8 text that comes from outside before it goes where only valid UTF-8 may go
// (JSON for the server): every maximal ill-formed subpart becomes one U+FFFD, the usual
// replacement practice. Valid text passes unchanged; checking it costs little.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Well-formed UTF-8: no stray or missing continuation bytes, overlong forms, encoded surrogates
// or values above U+10FFFF.
bool IsValidUtf8(std::string_view text) noexcept;

// Appends `text` with each ill-formed subpart replaced by U+FFFD.
void AppendRepairedUtf8(std::string_view text, std::string& out);

// `text` repaired, or the text itself when it is valid.
std::string RepairUtf8(std::string_view text);

// Byte offsets into a text turned into character offsets of its repaired form: the number of
// characters of the repaired text produced by bytes before the offset (a replacement character
// counts for the subpart it replaces). For valid text this is the number of characters that
// begin before the offset. Rising offsets cost time proportional to the text once. Holds a
// view of the text: it must not outlive the text.
class RepairedCharCounter {
public:
    explicit RepairedCharCounter(std::string_view text);

    // All characters when the offset is past the end.
    unsigned ToCharOffset(std::size_t byteOffset) {
        // Log text is mostly ASCII, where a character is a byte.
        return byteOffset <= _asciiPrefix ? static_cast<unsigned>(byteOffset) : Count(byteOffset);
    }

private:
    unsigned Count(std::size_t byteOffset);

    std::string_view _text;
    std::size_t _asciiPrefix;    // bytes at the start that are ASCII
    std::size_t _position = 0;   // start of the first unit not yet counted
    std::size_t _lastStart = 0;  // start of the last unit counted
    unsigned _count = 0;
};
