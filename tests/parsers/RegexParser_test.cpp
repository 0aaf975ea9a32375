// The regex parser: named groups of the first match become fields with exact spans, the scan
// for group names and its errors, sharing the compiled expression with derived parsers, and
// expressions the library gives up on.
#include "common/parsers/RegexParser.h"

#include "common/parsers/BuiltInParsers.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testparsers::ConfigErrorOf;
using testparsers::Configured;
using testparsers::Describe;
using testparsers::Options;
using testparsers::RegisteredParsersTest;

struct MatchCase {
    const wchar_t* format;
    std::string text;
    std::vector<std::string> fields;
};

TEST(RegexParserTest, NamedGroupsOfTheFirstMatchBecomeFields) {
    const MatchCase cases[] = {
        {L"(?<user>\\w+) logged in from (?<IP>[\\d.]+)",
         "Note: bob logged in from 10.0.0.1 today",
         {"user[bob]@6", "ip[10.0.0.1]@25"}},
        {L"(?<a>x)|(?<b>y)", "y", {"b[y]@0"}},
        {L"(?<=id=)(?<id>\\d+)", "id=42", {"id[42]@3"}},
        {L"(?<!x)(?<n>\\d)", "x1 2", {"n[2]@3"}},
        {L"(?<a>x*)y", "zy", {"a[]@1"}},
        {L"^(?<a>\\d+)$", "x 12", {}},
        {L"(?<a>\\d+)", "no digits", {}},
        {L"(?<a>\\d+)", "", {}},
        {L"(?<a>\\d+)", "1 22", {"a[1]@0"}},
        {L"(?i)(?<level>error)", "An ERROR here", {"level[ERROR]@3"}},
        {L"(?<a>\\S+)\\s*(?<rest>.*)", "  x  y  ", {"a[x]@2", "rest[y]@5"}},
        {L"(?<n>a)|(?<n>b)", "b", {"n[b]@0", "n[b]@0"}},
        {L"(?<n>a)|(?<n>b)", "a", {"n[a]@0", "n[a]@0"}},
        {L"(?<n>a)?(?<n>b)", "b", {"n[b]@0", "n[b]@0"}},
        {L"(?<outer>a(?<inner>b)?)c", "ac", {"outer[a]@0"}},
        {L"(?<v>\u00e9+)", "caf\xc3\xa9\xc3\xa9!", {"v[\xc3\xa9]@3"}},  // bytes: + repeats the last one
        {L"(?<v>(?:\u00e9)+)", "caf\xc3\xa9\xc3\xa9!", {"v[\xc3\xa9\xc3\xa9]@3"}},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(Describe(Configured<RegexParser>({{L"format", c.format}})->Execute(c.text, ""), c.text), c.fields)
            << wstring_to_utf8(c.format) << " on " << c.text;
    }
}

TEST(RegexParserTest, GroupNamesAreScannedInOrder) {
    const auto parser = Configured<RegexParser>({{L"format", L"(?<=x)(?<First>a)(?<!y)(b)(?<second_2>c)"}});
    EXPECT_THAT(parser->GetFieldNames(), ElementsAre("first", "second_2"));
    EXPECT_EQ(parser->GetFormat(), "(?<=x)(?<First>a)(?<!y)(b)(?<second_2>c)");
}

std::string LibraryError(const std::string& expression) {
    try {
        boost::regex regex(expression);
    } catch (const boost::regex_error& e) {
        return e.what();
    }
    return "accepted";
}

TEST(RegexParserTest, ConfigurationErrors) {
    struct Case {
        Options options;
        std::string error;
    };
    const Case cases[] = {
        {{}, "Missed required |format|"},
        {{{L"format", L"abc"}}, "Error in |format|Cannot find any capture name in the format."},
        {{{L"format", L"(?<=a)b"}}, "Error in |format|Cannot find any capture name in the format."},
        {{{L"format", L""}}, "Error in |format|Cannot find any capture name in the format."},
        {{{L"format", L"(?<name"}}, "Invalid regex format received: |format|" + LibraryError("(?<name")},
        {{{L"format", L"(?<a>x"}}, "Invalid regex format received: |format|" + LibraryError("(?<a>x")},
        {{{L"format", L"(?<a>x)"}, {L"debug", L"yes"}}, "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConfigErrorOf<RegexParser>(c.options), c.error);
    }
    EXPECT_NE(LibraryError("(?<name"), "accepted");
}

TEST(RegexParserTest, NameErrorsPointIntoTheFormat) {
    struct Case {
        const wchar_t* format;
        int position;
        std::string hint;
    };
    const Case cases[] = {
        {L"\\(?<abc", 4, "Cannot find closing '>' character of the captured name."},
        {L"\u00e9\\(?<abc", 5, "Cannot find closing '>' character of the captured name."},
        {L"(?<text>x)", 3, "'text' is not allowed to use as field name."},
        {L"(?<a>x)[(?<]b(?<c>d)", 11,
         "']b(?<c' is not a valid field name. Field name should begin with a letter or underscore character."},
    };
    for (const Case& c : cases) {
        try {
            Configured<RegexParser>({{L"format", c.format}});
            ADD_FAILURE() << wstring_to_utf8(c.format);
        } catch (const BaseParser::ConfigError& e) {
            EXPECT_EQ(e.GetHead(), L"Error in ");
            EXPECT_EQ(e.GetOption(), L"format");
            EXPECT_STREQ(e.what(), "");
            EXPECT_EQ(e.GetText(), c.format);
            EXPECT_EQ(e.GetPosition(), c.position) << wstring_to_utf8(c.format);
            EXPECT_EQ(wstring_to_utf8(e.GetHint()), c.hint);
        }
    }
}

TEST(RegexParserTest, NoMatchIsReportedWithTheFormatOnlyWithDebug) {
    const auto quiet = Configured<RegexParser>({{L"format", L"(?<a>\\d+)"}});
    const auto verbose = Configured<RegexParser>({{L"format", L"(?<a>\\d+)"}, {L"debug", L"yes"}});
    LogCapture log;
    EXPECT_THAT(quiet->Parse("secret text"), IsEmpty());
    EXPECT_THAT(log.Messages(), IsEmpty());
    EXPECT_THAT(verbose->Parse("secret text"), IsEmpty());
    EXPECT_THAT(log.Messages(Logger::Warning), ElementsAre("Received input doesn't match the format: (?<a>\\d+)"));
}

TEST(RegexParserTest, MatchesTheLibraryGivesUpOnYieldNothing) {
    const std::string bombs[] = {"(?<x>(a|aa)*b)", "(?<x>(a*)*b)", "(?<x>(x+x+)+y)", "(?<x>(\\w|a)+!)"};
    const std::string texts[] = {std::string(40, 'a') + "c", std::string(40, 'x')};
    for (const std::string& bomb : bombs) {
        const std::wstring format(bomb.begin(), bomb.end());
        const auto quiet = Configured<RegexParser>({{L"format", format}});
        const auto verbose = Configured<RegexParser>({{L"format", format}, {L"debug", L"yes"}});
        for (const std::string& text : texts) {
            LogCapture log(1);
            EXPECT_THAT(quiet->Parse(text), IsEmpty()) << bomb;
            EXPECT_THAT(log.Messages(), IsEmpty());
            EXPECT_THAT(verbose->Parse(text), IsEmpty()) << bomb;
            EXPECT_EQ(log.Messages(Logger::Warning).size(), 1u) << bomb;
        }
    }
    const auto verbose = Configured<RegexParser>({{L"format", L"(?<x>(a|aa)*b)"}, {L"debug", L"yes"}});
    LogCapture log;
    verbose->Parse(std::string(40, 'a'));
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre(::testing::StartsWith("Gave up matching the input against the format: ")));
    EXPECT_THAT(log.Messages(Logger::Warning), ElementsAre(::testing::EndsWith(". Format: (?<x>(a|aa)*b)")));
}

using RegexParserManifestTest = RegisteredParsersTest;

TEST_F(RegexParserManifestTest, DerivedParsersShareOrReplaceTheExpression) {
    ASSERT_TRUE(RegisterListedParser(L"regex"));
    ParserManager::ConfigureParsers(
        Config("[parser|base]\nbase_parser = regex\nformat = (?<user>\\w+)@(?<host>\\w+)\n"
               "[parser|same]\nbase_parser = base\n"
               "[parser|other]\nbase_parser = base\nformat = (?<port>\\d+)\n"
               "[parser|broken]\nbase_parser = regex\nformat = (?<a\n"));
    const std::string text = "bob@box:8080";
    const auto run = [&](const wchar_t* name) {
        const auto executor = ParserManager::CreateParseExecutor(name, L"");
        return executor ? Describe(executor->GetParser()->Execute(text, ""), text) : std::vector<std::string>{"none"};
    };
    EXPECT_THAT(run(L"base"), ElementsAre("user[bob]@0", "host[box]@4"));
    EXPECT_THAT(run(L"same"), ElementsAre("user[bob]@0", "host[box]@4"));
    EXPECT_THAT(run(L"other"), ElementsAre("port[8080]@8"));
    EXPECT_THAT(run(L"broken"), ElementsAre("none"));

    LogCapture log;
    EXPECT_FALSE(ParserManager::CreateParseExecutor(L"regex", L""));
    EXPECT_THAT(log.Messages(),
                ElementsAre("Cannot use parser 'regex', required configuration option 'format' is missed."));
}

}  // namespace
