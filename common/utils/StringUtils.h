// Small text utilities shared across the program: lower-casing of wide text (by the text locale,
// or of ASCII letters alone), the letter test of field names, base64 encoding, and turning UTF-8
// byte offsets into character offsets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Lower-cased with the fixed text locale; the result ends at the first NUL character.
std::wstring wstring_to_lower(const std::wstring& text);

// A-Z lower-cased in place, every other character kept: for keywords, extensions and names that
// compare without regard to ASCII case alone.
void AsciiToLower(std::wstring& text);

// Every CR becomes the two characters \r and every LF \n, for display.
void EscapeLineBreaks(std::wstring& text);

// A letter under the fixed text locale, or Hiragana U+3041..U+3096, or Katakana U+30A1..U+30FF.
bool IsLetterOrKana(wchar_t c);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const void* data, size_t length);

// Turns byte offsets into one UTF-8 text into character offsets. Rising offsets cost time
// proportional to the text once. Holds a view of the text: it must not outlive the text.
class Utf8CharCounter {
public:
    explicit Utf8CharCounter(std::string_view text) : _text(text) {}

    // The number of characters that begin before byte offset `byteOffset` (all of them when
    // the offset is past the end).
    unsigned ToCharOffset(size_t byteOffset);

private:
    std::string_view _text;
    size_t _position = 0;
    unsigned _count = 0;
};
