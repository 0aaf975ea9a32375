#include "common/platform/TextClass.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>

namespace {

TEST(TextClassTest, ClassifiesAndMapsBeyondAscii) {
    const struct {
        wchar_t c;
        wchar_t lower;
        wchar_t upper;
        bool alpha;
        bool alnum;
    } cases[] = {
        {L'a', L'a', L'A', true, true},
        {L'Q', L'q', L'Q', true, true},
        {L'\u00C9', L'\u00E9', L'\u00C9', true, true},  // É
        {L'\u00E9', L'\u00E9', L'\u00C9', true, true},  // é
        {L'\u0416', L'\u0436', L'\u0416', true, true},  // Cyrillic Zhe
        {L'7', L'7', L'7', false, true},
        {L'_', L'_', L'_', false, false},
        {L' ', L' ', L' ', false, false},
        {L'\u20AC', L'\u20AC', L'\u20AC', false, false},  // euro sign
    };
    for (const auto& c : cases) {
        const unsigned code = static_cast<unsigned>(c.c);
        EXPECT_EQ(platform::CharLower(c.c), c.lower) << std::hex << code;
        EXPECT_EQ(platform::CharUpper(c.c), c.upper) << std::hex << code;
        EXPECT_EQ(platform::IsCharAlpha(c.c), c.alpha) << std::hex << code;
        EXPECT_EQ(platform::IsCharAlphaNumeric(c.c), c.alnum) << std::hex << code;
    }
}

// The process keeps its "C" locale (which knows only ASCII); the text locale does not need it
// changed and does not change it.
TEST(TextClassTest, LeavesTheProcessLocaleAlone) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    EXPECT_TRUE(platform::IsCharAlpha(L'\u00E9'));
    EXPECT_EQ(platform::CharUpper(L'\u00E9'), L'\u00C9');
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
}

TEST(TextClassTest, OneLocaleForAllThreads) {
    locale_t fromThread = static_cast<locale_t>(0);
    std::thread t([&fromThread] { fromThread = platform::TextLocale(); });
    t.join();
    EXPECT_NE(fromThread, static_cast<locale_t>(0));
    EXPECT_EQ(platform::TextLocale(), fromThread);
}

}  // namespace
