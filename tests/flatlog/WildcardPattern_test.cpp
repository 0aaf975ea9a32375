#include "common/flatlog/FLogConfig.h"
#include "common/platform/TextClass.h"
#include "common/utils/StringConv.h"

#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Patterns with several stars on long names: a backtracking matcher gives up on these (or takes
// exponential time); the answer must still come, and be the right one.
TEST(WildcardPatternTest, PathologicalPatternsAnswerOnLongNames) {
    const std::wstring dots = [] {
        std::wstring name;
        for (int i = 0; i < 60; ++i) name += L"a.";
        return name;
    }();
    struct Case {
        const char* label;
        std::wstring pattern;
        std::wstring name;
        bool fileName;
        bool directory;
    };
    const Case cases[] = {
        {"stars between repeated letters, no final letter", L"*a*a*a*b", std::wstring(60, L'a'), false, false},
        {"stars between repeated letters, final letter", L"*a*a*a*b", std::wstring(60, L'a') + L"b", true, true},
        {"run of stars, missing letter", L"***q", std::wstring(100, L'x'), false, false},
        {"run of stars, letter at the end", L"***q", std::wstring(100, L'x') + L"q", true, true},
        {"dotted stars, other extension", L"*.*.*.*.log", dots + L"txt", false, false},
        {"dotted stars, matching extension", L"*.*.*.*.log", dots + L"log", true, true},
        {"many single-level stars across levels", L"*/*/*/*/*/*/x", std::wstring(100, L'/'), false, false},
        {"many subtrees", L"/**/**/**/**/**/q", std::wstring(200, L'/') + L"q", true, true},
        {"questions and stars", L"*?*?*?*?*?*z", std::wstring(200, L'y'), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameFilter(c.pattern, L"").Matches(c.name), c.fileName) << c.label;
        EXPECT_EQ(DirectoryFilter(c.pattern).Matches(c.name), c.directory) << c.label;
    }
}

// The regular expressions the wildcards have always meant, matched with backtracking: a
// reference for short patterns and names.
bool IsEscaped(wchar_t c) { return std::wstring(L"\\^.$|()[]{}*+?/").find(c) != std::wstring::npos; }

std::wstring Slashed(std::wstring text) {
    for (wchar_t& c : text) {
        if (c == L'\\') c = L'/';
    }
    return text;
}

std::wstring FileNameReference(const std::wstring& patterns) {
    std::wstring expression;
    for (wchar_t c : Slashed(patterns)) {
        if (c == L'*')
            expression += L".*";
        else if (c == L'?')
            expression += L'.';
        else if (c == L';')
            expression += L'|';
        else
            expression += IsEscaped(c) ? std::wstring(L"\\") + c : std::wstring(1, c);
    }
    return expression;
}

std::wstring DirectoryReference(const std::wstring& raw) {
    const std::wstring pattern = Slashed(raw);
    std::wstring expression;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        if (c == L'/' && pattern.compare(i + 1, 2, L"**") == 0) {
            expression += L"(?:/[^/]*)*";
            i += 2;
        } else if (c == L'*' && i + 1 < pattern.size() && pattern[i + 1] == L'*') {
            expression += L".*";
            ++i;
        } else if (c == L'*') {
            expression += L"[^/]*";
        } else if (c == L'?') {
            expression += L'.';
        } else {
            expression += IsEscaped(c) ? std::wstring(L"\\") + c : std::wstring(1, c);
        }
    }
    return expression;
}

bool ReferenceMatch(const std::wstring& expression, const std::wstring& text) {
    boost::wregex regex;
    regex.imbue(platform::TextStdLocale());
    regex.assign(expression, boost::regex::icase);
    return boost::regex_match(Slashed(text), regex);
}

std::wstring RandomText(std::mt19937& rng, const std::wstring& alphabet, size_t maxLength) {
    std::wstring text(std::uniform_int_distribution<size_t>(0, maxLength)(rng), L' ');
    for (wchar_t& c : text) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    return text;
}

TEST(WildcardPatternTest, AgreesWithTheRegularExpressionsOnRandomShortInput) {
    const std::wstring patternAlphabet = L"aA*?/\\;.(\u00c9";
    const std::wstring nameAlphabet = L"aAb/\\.(\u00e9\n";
    std::mt19937 rng(20240612);
    for (int i = 0; i < 20000; ++i) {
        const std::wstring pattern = RandomText(rng, patternAlphabet, 7);
        const std::wstring name = RandomText(rng, nameAlphabet, 8);
        const std::wstring exclude = RandomText(rng, patternAlphabet, 3);
        const bool expectedName =
            ReferenceMatch(FileNameReference(pattern), name) && !ReferenceMatch(FileNameReference(exclude), name);
        ASSERT_EQ(FileNameFilter(pattern, exclude).Matches(name), expectedName)
            << "case " << i << ": include '" << wstring_to_utf8(pattern) << "'";
        ASSERT_EQ(DirectoryFilter(pattern).Matches(name), ReferenceMatch(DirectoryReference(pattern), name))
            << "case " << i << ": directory '" << wstring_to_utf8(pattern) << "'";
    }
}

}  // namespace
