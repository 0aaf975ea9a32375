#include "common/utils/StringUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StringUtilsTest, WideToLowerStopsAtNul) {
    EXPECT_EQ(wstring_to_lower(L"\u00C9T\u00C9 Ab1"), L"\u00E9t\u00E9 ab1");
    EXPECT_EQ(wstring_to_lower(std::wstring(L"AB\0CD", 5)), L"ab");
    EXPECT_EQ(wstring_to_lower(L""), L"");
}

TEST(StringUtilsTest, LetterOrKana) {
    const struct {
        wchar_t c;
        bool expected;
    } cases[] = {
        {L'a', true},    {L'Z', true},    {L'\u00E9', true}, {L'\u0416', true},  // Cyrillic Zhe
        {L'1', false},   {L'_', false},   {L' ', false},     {L'-', false},
        {0x3041, true},  {0x3096, true},  {0x30A1, true},    {0x30FF, true},  // kana bounds
        {0x3040, false}, {0x3097, false}, {0x30A0, false},   {0x3001, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLetterOrKana(c.c), c.expected) << std::hex << static_cast<unsigned>(c.c);
    }
}

TEST(StringUtilsTest, Base64Encode) {
    const struct {
        std::string data;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00\x3F", 4), "//4APw=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.data.data(), c.data.size()), c.expected) << c.data;
    }
}

TEST(StringUtilsTest, CharOffsetsOfByteOffsets) {
    const std::string text =
        "a\xC3\xA9"
        "b";  // a, é, b
    Utf8CharCounter counter(text);
    EXPECT_EQ(counter.ToCharOffset(1), 1u);
    EXPECT_EQ(counter.ToCharOffset(3), 2u);
    EXPECT_EQ(counter.ToCharOffset(2), 2u);  // inside é
    EXPECT_EQ(counter.ToCharOffset(4), 3u);
    EXPECT_EQ(counter.ToCharOffset(0), 0u);  // restarts
    EXPECT_EQ(counter.ToCharOffset(9), 3u);  // past the end
}

TEST(StringUtilsTest, CharOffsetsGoingBackOverAsciiText) {
    const std::string text =
        "abcd\xE2\x82\xAC"
        "e";
    Utf8CharCounter counter(text);
    EXPECT_EQ(counter.ToCharOffset(3), 3u);
    EXPECT_EQ(counter.ToCharOffset(1), 1u);
    EXPECT_EQ(counter.ToCharOffset(7), 5u);
    EXPECT_EQ(counter.ToCharOffset(5), 5u);  // inside the euro sign: counts it
    EXPECT_EQ(counter.ToCharOffset(8), 6u);
}

}  // namespace
