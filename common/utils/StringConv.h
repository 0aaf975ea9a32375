// Conversions between UTF-8 narrow strings and wide strings (UTF-32 on this platform: one wide
// character per code point), and the UTF-16 length by which limits on wide text are counted.
// Invalid input is dropped, never replaced, and never makes a conversion throw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 to wide text. Bytes that do not form a valid sequence (stray continuation bytes,
// overlong forms, encoded surrogates, values above U+10FFFF) are dropped; a byte that breaks
// off a sequence is not lost with it but starts the next one.
std::wstring utf8_to_wstring(const std::string& utf8);
std::wstring utf8_to_wstring(const char* utf8, size_t length);

// Wide text to UTF-8. Surrogate code points and values above U+10FFFF are dropped.
std::string wstring_to_utf8(const std::wstring& wide);
std::string wstring_to_utf8(const wchar_t* wide, size_t length);

// UTF-8 lower-cased with the fixed text locale; text after an embedded NUL is lost.
// Field names, option names and keys are compared in this form.
std::string utf8_to_lower(const std::string& utf8);

// The system's narrow text (UTF-8 on this platform), NUL-terminated, to wide text. A null
// pointer gives the empty text. Never fails.
std::wstring ansi_to_wstring(const char* text);

// Number of UTF-16 code units the text takes: a character above U+FFFF counts two. Every limit
// or stored width given in wide units is counted with this.
size_t Utf16Length(std::wstring_view wide);
// The same for UTF-8 text, counted as utf8_to_wstring would decode it (invalid bytes count 0).
size_t Utf16Length(std::string_view utf8);
