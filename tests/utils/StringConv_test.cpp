#include "common/utils/StringConv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::wstring wide;
};

TEST(StringConvTest, Utf8ToWideDropsOnlyInvalidBytes) {
    const Utf8Case cases[] = {
        {"empty", "", L""},
        {"ascii", "abc", L"abc"},
        {"stray byte",
         "a\xFF"
         "b",
         L"ab"},
        {"stray continuation",
         "a\x80"
         "b",
         L"ab"},
        {"two bytes", "\xC3\xA9", L"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"broken sequence keeps the breaking byte",
         "a\xC3"
         "Ab",
         L"aAb"},
        {"broken by a lead byte", "\xE2\x82\xC3\xA9", L"\u00E9"},
        {"overlong",
         "\xC0\xAF"
         "x",
         L"x"},
        {"overlong three bytes",
         "\xE0\x80\xAF"
         "x",
         L"x"},
        {"encoded surrogate",
         "\xED\xA0\x80"
         "x",
         L"x"},
        {"above U+10FFFF",
         "\xF4\x90\x80\x80"
         "x",
         L"x"},
        {"truncated at end", "ab\xE2\x82", L"ab"},
        // Non-ASCII at and around the edges of the eight-byte blocks the ASCII run is read in.
        {"non-ASCII after seven",
         "abcdefg\xC3\xA9"
         "hijklmnop",
         L"abcdefg\u00E9hijklmnop"},
        {"non-ASCII after eight",
         "abcdefgh\xC3\xA9"
         "ijklmnopq",
         L"abcdefgh\u00E9ijklmnopq"},
        {"sequence split by a block edge",
         "abcdefg\xE2\x82\xAC"
         "ijklmnop\xF0\x9F\x98\x80",
         L"abcdefg\u20ACijklmnop\U0001F600"},
        {"invalid byte at a block edge",
         "abcdefgh\xFF"
         "abcdefgh",
         L"abcdefghabcdefgh"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_wstring(c.bytes), c.wide) << c.name;
        EXPECT_EQ(Utf16Length(std::string_view(c.bytes)), Utf16Length(std::wstring_view(c.wide))) << c.name;
    }
}

TEST(StringConvTest, WideToUtf8DropsSurrogatesAndValuesBeyondUnicode) {
    const auto wide = [](std::initializer_list<wchar_t> chars) { return std::wstring(chars); };
    const struct {
        const char* name;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"empty", L"", ""},
        {"ascii then every width", L"abcdefgh\u00E9\u20AC\U0001F600z", "abcdefgh\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
        {"lone high surrogate", wide({L'a', static_cast<wchar_t>(0xD800), L'b'}), "ab"},
        {"lone low surrogate", wide({L'a', static_cast<wchar_t>(0xDC00), L'b'}), "ab"},
        {"above U+10FFFF", wide({static_cast<wchar_t>(0x110000), L'\u00E9'}), "\xC3\xA9"},
        {"negative", wide({static_cast<wchar_t>(-1), L'x'}), "x"},
        // Around the edges of the sixteen-character blocks the ASCII run is copied in.
        {"non-ASCII last in a block", L"abcdefghijklmno\u00E9pqrstuvwxyz0123",
         "abcdefghijklmno\xC3\xA9pqrstuvwxyz0123"},
        {"non-ASCII first after a block", L"abcdefghijklmnop\u00E9qrstuvwxyz0123",
         "abcdefghijklmnop\xC3\xA9qrstuvwxyz0123"},
        {"two blocks of ASCII then a short tail", L"abcdefghijklmnopqrstuvwxyz012345xyz",
         "abcdefghijklmnopqrstuvwxyz012345xyz"},
        {"dropped value inside a block",
         wide({L'a', L'b', L'c', L'd', L'e', L'f', L'g', static_cast<wchar_t>(0xD800), L'h', L'i', L'j', L'k', L'l',
               L'm', L'n', L'o', L'p', L'q'}),
         "abcdefghijklmnopq"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wstring_to_utf8(c.wide), c.utf8) << c.name;
    }
    const std::wstring text = L"a\u00E9\u20AC\U0001F600\U0010FFFF";
    EXPECT_EQ(utf8_to_wstring(wstring_to_utf8(text)), text);
}

TEST(StringConvTest, Utf16LengthCountsCharactersAboveTheBasicPlaneTwice) {
    EXPECT_EQ(Utf16Length(std::wstring_view(L"")), 0u);
    EXPECT_EQ(Utf16Length(std::wstring_view(L"a\u00E9\uFFFF")), 3u);
    EXPECT_EQ(Utf16Length(std::wstring_view(L"a\U00010000\U0001F600")), 5u);
    EXPECT_EQ(Utf16Length(std::string_view("a\xF0\x9F\x98\x80\xFF")), 3u);
}

TEST(StringConvTest, Utf8ToLowerUsesTheTextLocale) {
    EXPECT_EQ(utf8_to_lower("\xC3\x84"
                            "BC"),
              "\xC3\xA4"
              "bc");                                                     // ÄBC
    EXPECT_EQ(utf8_to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    EXPECT_EQ(utf8_to_lower(std::string("AB\0CD", 5)), "ab");
}

TEST(StringConvTest, AnsiToWideDecodesTheSystemsUtf8) {
    EXPECT_EQ(ansi_to_wstring(""), L"");
    EXPECT_EQ(ansi_to_wstring(nullptr), L"");
    EXPECT_EQ(ansi_to_wstring("host-\xC3\xA9"), L"host-\u00E9");
}

}  // namespace
