#include "common/platform/TextClass.h"

#include <wctype.h>

#include <stdexcept>

namespace platform {

namespace {

// Some systems spell the name in lower case only.
const char* const kTextLocaleNames[] = {"C.UTF-8", "C.utf8"};

locale_t CreateTextLocale() {
    for (const char* name : kTextLocaleNames) {
        if (locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) return loc;
    }
    throw std::runtime_error("The C.UTF-8 locale is not available.");
}

std::locale CreateTextStdLocale() {
    for (const char* name : kTextLocaleNames) {
        try {
            return std::locale(name);
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("The C.UTF-8 locale is not available.");
}

}  // namespace

locale_t TextLocale() {
    // Never freed: static destructors that still classify text may run after any release point.
    static const locale_t loc = CreateTextLocale();
    return loc;
}

const std::locale& TextStdLocale() {
    static const std::locale locale = CreateTextStdLocale();
    return locale;
}

wchar_t CharLower(wchar_t c) { return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), TextLocale())); }

wchar_t CharUpper(wchar_t c) { return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), TextLocale())); }

bool IsCharAlpha(wchar_t c) { return iswalpha_l(static_cast<wint_t>(c), TextLocale()) != 0; }

bool IsCharAlphaNumeric(wchar_t c) { return iswalnum_l(static_cast<wint_t>(c), TextLocale()) != 0; }

}  // namespace platform
