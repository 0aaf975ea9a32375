#include "common/utils/StringConv.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::wstring wide;
};

TEST(StringConvTest, Utf8ToWideDropsOnlyInvalidBytes) {
    const Utf8Case cases[] = {
        {"ascii", "abc", L"abc"},
        {"stray byte", "a\xFF" "b", L"ab"},
        {"two bytes", "\xC3\xA9", L"\u00E9"},
        {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"broken sequence keeps the breaking byte", "a\xC3" "Ab", L"aAb"},
        {"overlong", "\xC0\xAF" "x", L"x"},
        {"encoded surrogate", "\xED\xA0\x80" "x", L"x"},
        {"above U+10FFFF", "\xF4\x90\x80\x80" "x", L"x"},
        {"truncated at end", "ab\xE2\x82", L"ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_wstring(c.bytes), c.wide) << c.name;
    }
}

TEST(StringConvTest, WideToUtf8RoundTripsAndDropsSurrogates) {
    const std::wstring text = L"a\u00E9\u20AC\U0001F600";
    EXPECT_EQ(utf8_to_wstring(wstring_to_utf8(text)), text);
    std::wstring withSurrogate = L"a";
    withSurrogate.push_back(static_cast<wchar_t>(0xDC00));
    withSurrogate.push_back(L'b');
    EXPECT_EQ(wstring_to_utf8(withSurrogate), "ab");
}

}  // namespace
