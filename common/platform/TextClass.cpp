#include "common/platform/TextClass.h"

#include <wctype.h>

#include <stdexcept>

namespace platform {

namespace {

locale_t CreateTextLocale() {
    // Some systems spell the name in lower case only.
    for (const char* name : {"C.UTF-8", "C.utf8"}) {
        if (locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) return loc;
    }
    throw std::runtime_error("The C.UTF-8 locale is not available.");
}

}  // namespace

locale_t TextLocale() {
    // Never freed: static destructors that still classify text may run after any release point.
    static const locale_t loc = CreateTextLocale();
    return loc;
}

wchar_t CharLower(wchar_t c) { return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), TextLocale())); }

wchar_t CharUpper(wchar_t c) { return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), TextLocale())); }

bool IsCharAlpha(wchar_t c) { return iswalpha_l(static_cast<wint_t>(c), TextLocale()) != 0; }

bool IsCharAlphaNumeric(wchar_t c) { return iswalnum_l(static_cast<wint_t>(c), TextLocale()) != 0; }

}  // namespace platform
