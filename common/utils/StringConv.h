// Conversions between UTF-8 narrow strings and wide strings (UTF-32 on this platform).
// Invalid input is dropped, never replaced; these functions never throw.
#pragma once

#include <string>

// UTF-8 to wide text. Bytes that do not form a valid sequence (stray continuation bytes,
// overlong forms, encoded surrogates, values above U+10FFFF) are dropped; a byte that breaks
// off a sequence is not lost with it but starts the next one.
std::wstring utf8_to_wstring(const std::string& utf8);
std::wstring utf8_to_wstring(const char* utf8, size_t length);

// Wide text to UTF-8. Surrogate code units and values above U+10FFFF are dropped.
std::string wstring_to_utf8(const std::wstring& wide);
std::string wstring_to_utf8(const wchar_t* wide, size_t length);
