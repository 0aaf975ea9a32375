#include "common/flatlog/FLogConfig.h"

#include "common/utils/CodeCvtUTF16.h"
#include "common/utils/CodeCvtUTF8.h"

#include <gtest/gtest.h>
#include <boost/regex.hpp>

#include <stdexcept>
#include <string>

namespace {

using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

FLogConfig MakeConfig(const std::wstring& include, const std::wstring& exclude, const std::wstring& charset = L"") {
    return FLogConfig(L"app", L"**", include, exclude, charset, L"^");
}

std::string ValidationError(const FLogConfig& config) {
    try {
        config.Validate();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "valid";
}

TEST(FLogConfigTest, ConstructorFillsDefaultsForEmptyIncludeAndMarker) {
    const FLogConfig config(L"app", L"logs", L"", L"", L"", L"");
    EXPECT_EQ(config.GetInclude(), L"*");
    EXPECT_EQ(config.GetEventMarker(), L"^");
    EXPECT_EQ(config.GetExclude(), L"");
    EXPECT_EQ(config.GetCharset(), L"");
}

TEST(FLogConfigTest, SectionConstructorReadsSingleKeysAndTakesTheFirstOfDuplicates) {
    boost::property_tree::wptree section;
    section.push_back({L"directory", boost::property_tree::wptree(L"logs/**")});
    section.push_back({L"include", boost::property_tree::wptree(L"*.log")});
    section.push_back({L"include", boost::property_tree::wptree(L"*.txt")});
    section.push_back({L"charset", boost::property_tree::wptree(L"utf-16le")});
    section.push_back({L";1", boost::property_tree::wptree(L"a comment line")});
    // A dotted key is an ordinary key, not a path into the tree.
    section.push_back({L"event_marker.x", boost::property_tree::wptree(L"nope")});

    const FLogConfig config(L"web.access", section);
    EXPECT_EQ(config.GetName(), L"web.access");
    EXPECT_EQ(config.GetDirectory(), L"logs/**");
    EXPECT_EQ(config.GetInclude(), L"*.log");
    EXPECT_EQ(config.GetExclude(), L"");
    EXPECT_EQ(config.GetCharset(), L"utf-16le");
    EXPECT_EQ(config.GetEventMarker(), L"^");
}

TEST(FLogConfigTest, NormalizeExcludesArchivesThePatternsDoNotNameAtTheirEnd) {
    struct Case {
        const wchar_t* include;
        const wchar_t* exclude;
        const wchar_t* expectedExclude;
    };
    const Case cases[] = {
        {L"*.log*;*.txt*", L"", L";*.zip;*.gz;*.bz2;*.7z"},
        {L"*.gz", L"", L";*.zip;*.bz2;*.7z"},
        {L"*", L"old*.zip", L"old*.zip;*.gz;*.bz2;*.7z"},
        {L"*.zip;*.gz;*.bz2;*.7z", L"", L""},
        // Only the first occurrence of the extension counts, and the comparison is exact.
        {L"*.gz.gz", L"", L";*.zip;*.gz;*.bz2;*.7z"},
        {L"*.GZ", L"", L";*.zip;*.gz;*.bz2;*.7z"},
        {L"*.gz.log", L"", L";*.zip;*.gz;*.bz2;*.7z"},
    };
    for (const auto& c : cases) {
        FLogConfig config = MakeConfig(c.include, c.exclude);
        config.Normalize();
        EXPECT_EQ(config.GetExclude(), c.expectedExclude) << "case #" << (&c - cases);
        EXPECT_EQ(config.GetInclude(), c.include);
    }
}

TEST(FLogConfigTest, NormalizeUpperCasesTheCharsetSoLowerCaseNamesValidate) {
    FLogConfig config = MakeConfig(L"*", L"", L"utf-16le");
    config.Normalize();
    EXPECT_EQ(config.GetCharset(), L"UTF-16LE");
    EXPECT_EQ(ValidationError(config), "valid");

    FLogConfig other = MakeConfig(L"*", L"", L"latin1");
    other.Normalize();
    EXPECT_EQ(ValidationError(other), "Invalid character set specification ('LATIN1').");
}

TEST(FLogConfigTest, ValidateReportsTheFirstProblem) {
    struct Case {
        FLogConfig config;
        const char* expected;
    };
    const Case cases[] = {
        {FLogConfig(L"", L"", L"\"", L"", L"bad", L""), "Missing or invalid channel name."},
        {FLogConfig(L"app", L"", L"\"", L"", L"", L""), "Missing or invalid directory specification."},
        {FLogConfig(L"app", L"**", L"a\"b", L"\"", L"", L""), "Invalid character ('\"') in the 'include' pattern."},
        {FLogConfig(L"app", L"**", L"*", L"\"", L"", L""), "Invalid character ('\"') in the 'exclude' pattern."},
        {FLogConfig(L"app", L"**", L"*", L"", L"UTF-32", L""), "Invalid character set specification ('UTF-32')."},
        {FLogConfig(L"app", L"**", L"*", L"", L"utf-8", L""), "Invalid character set specification ('utf-8')."},
        {FLogConfig(L"app", L"**", L"*", L"", L"\u00c9", L""), "Invalid character set specification ('\xC3\x89')."},
        {FLogConfig(L"app", L"**", L"*", L"", L"UTF-16BE", L"^\\d{4}-"), "valid"},
        {FLogConfig(L"app", L"**", L"*", L"", L"", L""), "valid"},
    };
    for (const auto& c : cases) EXPECT_EQ(ValidationError(c.config), c.expected);
}

TEST(FLogConfigTest, ValidateRejectsAnEventMarkerThatDoesNotCompile) {
    const FLogConfig config(L"app", L"**", L"*", L"", L"", L"^(\\d+");
    EXPECT_THROW(config.Validate(), boost::regex_error);
}

struct FilterCase {
    const wchar_t* include;
    const wchar_t* exclude;
    const wchar_t* name;
    bool matches;
};

TEST(FileNameFilterTest, MatchesWholeNamesAfterNormalize) {
    const FilterCase cases[] = {
        {L"*.log*;*.txt*", L"", L"server.LOG.1", true},
        {L"*.log*;*.txt*", L"", L"notes.txt", true},
        {L"*.log*;*.txt*", L"", L"notes.md", false},
        {L"*.log*;*.txt*", L"", L"bundle.gz", false},
        {L"*.log*;*.txt*", L"", L"app.log.gz", false},
        {L"*.log*;*.txt*", L"", L"app.log.ZIP", false},
        {L"*.gz", L"", L"app.log.gz", true},
        {L"*.gz", L"", L"app.zip", false},
        {L"*", L"", L"", false},  // the exclusions' empty alternative takes the empty name
        {L"*", L"*.old;debug*", L"debug.log", false},
        {L"*", L"*.old;debug*", L"app.log", true},
        // '?' is exactly one character; '.' is only a dot.
        {L"a?c.log", L"", L"abc.log", true},
        {L"a?c.log", L"", L"ac.log", false},
        {L"a?c.log", L"", L"abbc.log", false},
        {L"app.log", L"", L"appxlog", false},
        // Only the whole name counts.
        {L"app.log", L"", L"my app.log", false},
        {L"app.log", L"", L"app.log.1", false},
        // Characters that mean something to regular expressions stand for themselves.
        {L"a+b(1)[x]{2}$^|.log", L"", L"a+b(1)[x]{2}$^|.log", true},
        {L"a+b(1)[x]{2}$^|.log", L"", L"aab1x22.log", false},
        {L"a+b.log", L"", L"aab.log", false},
        {L"[ab].log", L"", L"a.log", false},
        {L"x|y", L"", L"x", false},
        // Case folds beyond ASCII, whatever the process locale.
        {L"CAF\u00c9*.LOG", L"", L"caf\u00e9-1.log", true},
        {L"\u00fcber.txt", L"", L"\u00dcBER.TXT", true},
        {L"\u00fcber.txt", L"", L"uber.txt", false},
        // Either separator in a pattern or a name.
        {L"logs\\*.log", L"", L"logs/app.log", true},
        {L"logs/*.log", L"", L"logs\\app.log", true},
    };
    for (const auto& c : cases) {
        FLogConfig config = MakeConfig(c.include, c.exclude);
        config.Normalize();
        const FileNameFilter filter(config.GetInclude(), config.GetExclude());
        EXPECT_EQ(filter.Matches(c.name), c.matches) << "case #" << (&c - cases);
    }
}

TEST(FileNameFilterTest, EmptyPatternsMatchOnlyTheEmptyName) {
    const FileNameFilter filter(L"a.log;", L"x");
    EXPECT_TRUE(filter.Matches(L"a.log"));
    EXPECT_TRUE(filter.Matches(L""));  // the empty alternative of the include list
    EXPECT_FALSE(filter.Matches(L"b.log"));

    // An empty exclude list takes away the empty name and nothing else.
    const FileNameFilter noExclusions(L"a.log;", L"");
    EXPECT_TRUE(noExclusions.Matches(L"a.log"));
    EXPECT_FALSE(noExclusions.Matches(L""));

    const FileNameFilter everything(L"*", L"");
    EXPECT_TRUE(everything.Matches(L"anything at all"));
    EXPECT_TRUE(everything.Matches(L"line\nbreak"));
}

TEST(DirectoryFilterTest, MatchesWholeFolderPaths) {
    const FilterCase cases[] = {
        {L"**", nullptr, L"", true},
        {L"**", nullptr, L"/src/a/b", true},
        {L"/src/logs", nullptr, L"/src/logs", true},
        {L"/src/logs", nullptr, L"/src/logs/a", false},
        // One star stays inside a folder level.
        {L"/src/logs/*", nullptr, L"/src/logs/web", true},
        {L"/src/logs/*", nullptr, L"/src/logs", false},
        {L"/src/logs/*", nullptr, L"/src/logs/web/old", false},
        {L"/src/*/old", nullptr, L"/src/web/old", true},
        {L"/src/*/old", nullptr, L"/src/a/b/old", false},
        // A trailing separator and two stars: the folder itself and everything below it.
        {L"/src/logs/**", nullptr, L"/src/logs", true},
        {L"/src/logs/**", nullptr, L"/src/logs/web/old", true},
        {L"/src/logs/**", nullptr, L"/src/logsx", false},
        {L"/src/logs/**", nullptr, L"/src/log", false},
        {L"/src/**/old", nullptr, L"/src/old", true},
        {L"/src/**/old", nullptr, L"/src/a/b/old", true},
        // Two stars elsewhere cross levels.
        {L"/src/l**", nullptr, L"/src/logs/web", true},
        {L"/src/l?gs", nullptr, L"/src/lags", true},
        {L"/src/l?gs", nullptr, L"/src/lgs", false},
        // Either separator; case never matters.
        {L"\\src\\logs\\**", nullptr, L"/src/logs/web", true},
        {L"/src/logs/*", nullptr, L"\\src\\logs\\web", true},
        {L"/SRC/Logs/**", nullptr, L"/src/LOGS/web", true},
        {L"/Caf\u00c9/**", nullptr, L"/caf\u00e9/x", true},
        // A source path with characters that mean something to regular expressions.
        {L"/b(1)+[x]/**", nullptr, L"/b(1)+[x]/web", true},
        {L"/b(1)+[x]/**", nullptr, L"/bb1x/web", false},
        {L"/a.b/**", nullptr, L"/aXb", false},
    };
    for (const auto& c : cases) {
        const DirectoryFilter filter(c.include);
        EXPECT_EQ(filter.Matches(c.name), c.matches) << "case #" << (&c - cases);
    }
}

TEST(CreateCharsetLocaleTest, InstallsTheDecoderOfTheCharset) {
    struct Case {
        const wchar_t* charset;
        int kind;  // 8: UTF-8, 5: UTF-16 little-endian default, 4: big-endian default
    };
    const Case cases[] = {
        {L"UTF-8", 8}, {L"", 8}, {L"LATIN1", 8}, {L"utf-16le", 8}, {L"UTF-16LE", 5}, {L"UTF-16BE", 4},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<std::locale> locale = CreateCharsetLocale(c.charset);
        ASSERT_TRUE(locale);
        const Codecvt* facet = &std::use_facet<Codecvt>(*locale);
        int kind = 0;
        if (dynamic_cast<const CodeCvtUTF8*>(facet)) kind = 8;
        if (dynamic_cast<const orvagent::CodeCvtUTF16<wchar_t, 0x10FFFF, 5>*>(facet)) kind = 5;
        if (dynamic_cast<const orvagent::CodeCvtUTF16<wchar_t, 0x10FFFF, 4>*>(facet)) kind = 4;
        EXPECT_EQ(kind, c.kind) << "case #" << (&c - cases);
    }
}

}  // namespace
