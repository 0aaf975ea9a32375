// Character classes and case mappings of wide text under one fixed "C.UTF-8" locale, so that
// letter tests and case folding never depend on the process locale (whose "C" default knows
// only ASCII). The process-wide locale is never changed.
#pragma once

#include <locale.h>

#include <locale>

namespace platform {

// The process-wide "C.UTF-8" locale, created on first use (thread-safe) and kept for the
// lifetime of the process. Throws std::runtime_error when the system lacks it.
locale_t TextLocale();
// The same fixed locale as a C++ locale, for regular expressions and streams.
const std::locale& TextStdLocale();

wchar_t CharLower(wchar_t c);
wchar_t CharUpper(wchar_t c);
bool IsCharAlpha(wchar_t c);
bool IsCharAlphaNumeric(wchar_t c);

}  // namespace platform
