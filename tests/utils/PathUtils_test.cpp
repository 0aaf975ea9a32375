#include "common/utils/PathUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

TEST(PathUtilsTest, LongPathPrefixHelpersLeavePathsUnchanged) {
    const std::wstring cases[] = {
        L"/var/log/app.log", L"/" + std::wstring(259, L'x'), L"/" + std::wstring(300, L'x'),
        std::wstring(kLongPathPrefix) + L"looks-prefixed",  // a legal file name here
    };
    for (const auto& original : cases) {
        std::wstring text = original;
        AddLongPathPrefix(text);
        EXPECT_EQ(text, original);
        RemoveLongPathPrefix(text);
        EXPECT_EQ(text, original);
        EXPECT_EQ(WithoutLongPathPrefix(original), original);
        fs::path path = ToPath(original);
        AddLongPathPrefix(path);
        RemoveLongPathPrefix(path);
        EXPECT_EQ(WithoutLongPathPrefix(path), ToPath(original));
    }
    EXPECT_EQ(kLongPathPrefix.size(), 4u);
}

TEST(PathUtilsTest, FileSystemPathsKeepBackslashesWhileManifestTextsTurnThemIntoSlashes) {
    std::wstring fileName = L"/data/odd\\name.log";
    ToBackslashes(fileName);
    EXPECT_EQ(fileName, L"/data/odd\\name.log");
    fs::path path("/data/odd\\name.log");
    NormalizeSeparators(path);
    EXPECT_EQ(path.string(), "/data/odd\\name.log");

    std::wstring pattern = L"logs\\**\\*.log";
    ToSlashes(pattern);
    EXPECT_EQ(pattern, L"logs/**/*.log");
    std::string member = "dir\\sub/app.log";
    ToSlashes(member);
    EXPECT_EQ(member, "dir/sub/app.log");
}

TEST(PathUtilsTest, MakeRelativePath) {
    const struct {
        const char* path;
        const char* base;
        const char* expected;
    } cases[] = {
        {"/src/a/b.log", "/src", "a/b.log"},
        {"/src/a/b.log", "/src/", "a/b.log"},
        {"/src/b.log", "/src", "b.log"},
        {"/src/a/b.log", "/other", "/src/a/b.log"},
        {"/src/a/b.log", "/Src", "/src/a/b.log"},  // elements compare case-sensitively
        {"/src", "/src", "/src"},                  // the base itself
        {"/src", "/src/a", "/src"},                // base longer than the path
        {"/srcx/a.log", "/src", "/srcx/a.log"},    // elements, not text prefixes
        {"/a/b.log", "/", "a/b.log"},              // the root as base
        {"src/a/b.log", "src", "a/b.log"},
        {"/src/a\\b.log", "/src", "a\\b.log"},  // a backslash is part of a name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeRelativePath(c.path, c.base).string(), c.expected) << c.path << " below " << c.base;
    }
}

TEST(PathUtilsTest, IsPathUnder) {
    const struct {
        const char* path;
        const char* base;
        bool expected;
    } cases[] = {
        {"/Logs/App", "/logs", false},  // case-sensitive
        {"/Logs/App", "/Logs/", true},      {"/Logs/App/", "/Logs/App", true}, {"/Logs", "/Logs/App", false},
        {"/Logs", "/Logs", true},           {"/LogsX/App", "/Logs", false},    {"/any/thing", "/", true},
        {"relative/a", "/relative", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPathUnder(c.path, c.base), c.expected) << c.path << " under " << c.base;
    }
}

TEST(PathUtilsTest, PathLessNoCase) {
    const struct {
        std::wstring a;
        std::wstring b;
        bool less;
    } cases[] = {
        {L"a.log", L"B.log", true},
        {L"B.log", L"c.log", true},
        {L"a.log", L"_x.log", true},  // 'A' (65) is below '_' (95)
        {L"A.log", L"a.log", false},
        {L"a.log", L"A.log", false},
        {L"/d/app", L"/d/app.log", true},  // a prefix comes first
        {L"/d/app.log", L"/d/app", false},
        {L"\u00E9t\u00E9", L"\u00C9T\u00C9", false},  // été and ÉTÉ are equal: neither is less
        {L"\u00C9T\u00C9", L"\u00E9t\u00E9", false},
        {L"\u00E9a", L"\u00C9B", true},
        {L"z.log", L"\u00E9.log", true},  // by upper-cased code: Z (0x5A) below É (0xC9)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathLessNoCase(c.a, c.b), c.less);
    }
    std::vector<std::wstring> names = {L"c2.log", L"_x.log", L"b.log", L"A.log"};
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return PathLessNoCase(a, b); });
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A.log", L"b.log", L"c2.log", L"_x.log"}));
}

TEST(PathUtilsTest, WideTextAndPaths) {
    const fs::path path = ToPath(L"/data/r\u00E9sum\u00E9/\U0001F600.log");
    EXPECT_EQ(path.native(), "/data/r\xC3\xA9sum\xC3\xA9/\xF0\x9F\x98\x80.log");
    EXPECT_EQ(PathToWString(path), L"/data/r\u00E9sum\u00E9/\U0001F600.log");
    // A name that is not UTF-8 keeps its bytes in the path; only its wide text loses them.
    const fs::path latin1("/data/caf\xE9.log");
    EXPECT_EQ(PathToWString(latin1), L"/data/caf.log");
    EXPECT_EQ(latin1.native(), "/data/caf\xE9.log");
}

}  // namespace
