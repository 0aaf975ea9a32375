#include "common/parsers/ParserText.h"

#include "common/utils/StringConv.h"
#include "tests/parsers/TestParsers.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ConfigError = BaseParser::ConfigError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SanitizeConfigFieldNameTest, MakesNamesUsableAndSaysSoWhenItChangedThem) {
    struct Case {
        std::wstring name;
        std::string result;
        bool traced;
    };
    const Case cases[] = {
        {L"first-name", "first_name", true},
        {L"User", "user", false},
        {L"1abc", "_1abc", true},
        {L"", "_", true},
        {L"a b.c", "a_b_c", true},
        {L"\u30ab\u30ca", "\xE3\x82\xAB\xE3\x83\x8A", false},
        {L"\u00c9t\u00e9", "\xC3\xA9t\xC3\xA9", false},
        {L"_x", "_x", false},
    };
    testparsers::PairParser parser;
    parser.SetName(L"kv");
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(SanitizeConfigFieldName(parser, c.name, L"fields"), c.result);
        if (c.traced) {
            EXPECT_THAT(log.Messages(Logger::Trace),
                        ElementsAre("Field name '" + wstring_to_utf8(c.name) +
                                    "' specified in configuration option 'fields' of parser 'kv' contains invalid "
                                    "characters. Renamed it to '" +
                                    c.result + "'."));
        } else {
            EXPECT_THAT(log.Messages(), IsEmpty()) << c.result;
        }
    }
}

TEST(SanitizeConfigFieldNameTest, ReservedAndOverlongNamesAreErrors) {
    testparsers::PairParser parser;
    try {
        SanitizeConfigFieldName(parser, L"HostName", L"fields");
        ADD_FAILURE();
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid field name is specified in the configuration. 'hostname' is not allowed to use as "
                     "field name.");
        EXPECT_EQ(e.GetOption(), L"fields");
    }
    EXPECT_THROW(SanitizeConfigFieldName(parser, std::wstring(65, L'a'), L"fields"), ConfigError);
}

TEST(UnescapeDelimitersTest, ResolvesEscapes) {
    EXPECT_EQ(UnescapeDelimiters(L"\\s\\t,"), L" \t,");
    EXPECT_EQ(UnescapeDelimiters(L"\\\"\\'\\\\\\a\\b\\f\\n\\r\\v|;"), L"\"'\\\a\b\f\n\r\v|;");
    EXPECT_EQ(UnescapeDelimiters(L",,"), L",,");
    EXPECT_EQ(UnescapeDelimiters(L""), L"");
}

TEST(UnescapeDelimitersTest, ErrorsCarryTheirHeads) {
    struct Case {
        std::wstring text;
        std::wstring head;
        const char* message;
    };
    const Case cases[] = {
        {L"a\tb", L"Error in ",
         "Invalid delimiter defined in the configuration. Non-escaped Escape Sequence Character detected as a "
         "delimiter"},
        {L"\\q\r", L"Error in ",
         "Invalid delimiter defined in the configuration. Non-escaped Escape Sequence Character detected as a "
         "delimiter"},
        {L"a\"", L"Invalid delimiter. Double quote or single quote characters should be escaped by '\\' character.",
         ""},
        {L"'", L"Invalid delimiter. Double quote or single quote characters should be escaped by '\\' character.", ""},
        {L",\\", L"Invalid delimiter. Backslash without following character observed at the end of", ""},
        {L"\\q", L"Invalid escape character observed after backslash character.", ""},
    };
    for (const Case& c : cases) {
        try {
            UnescapeDelimiters(c.text);
            ADD_FAILURE() << wstring_to_utf8(c.text);
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.GetHead(), c.head);
            EXPECT_EQ(e.GetOption(), L"delimiter");
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(TrimLineEndTest, MovesBackOverOneLineEnd) {
    struct Case {
        std::string text;
        size_t end;
        size_t result;
    };
    const Case cases[] = {
        {"ab\r\n", 4, 2}, {"ab\n", 3, 2}, {"ab\n\n", 4, 3},  {"ab\r", 3, 3},
        {"\n", 1, 0},     {"\r\n", 2, 0}, {"ab\r\nx", 4, 2}, {"abc", 2, 2},
    };
    for (const Case& c : cases) {
        size_t end = c.end;
        TrimLineEnd(c.text, end);
        EXPECT_EQ(end, c.result) << c.text;
    }
    size_t end = 0;
    try {
        TrimLineEnd("ab", end);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "boost::string_ref::at");
    }
    end = 3;
    EXPECT_THROW(TrimLineEnd("ab", end), std::out_of_range);
}

TEST(EscapeLineBreaksTest, WritesCrAndLfAsEscapes) {
    std::wstring text = L"a\r\nb\n\"c\"";
    EscapeLineBreaks(text);
    EXPECT_EQ(text, L"a\\r\\nb\\n\"c\"");
}

TEST(AppendTimestampFieldTest, AppendsAtTheEnd) {
    const std::string text = "x 2020";
    FieldList fields;
    fields.emplace_back("x", std::string_view(text).substr(0, 1));
    AppendTimestampField(fields, ParsedValue(Value(7), std::string_view(text).substr(2)));
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields.back().name, "timestamp");
    EXPECT_EQ(fields.back().value, Value(7));
    EXPECT_EQ(fields.back().span, "2020");
}

TEST(TrimWhiteSpaceTest, TrimsBothEnds) {
    EXPECT_EQ(TrimWhiteSpace(L" \t a b \v\n"), L"a b");
    EXPECT_EQ(TrimWhiteSpace(L"  "), L"");
}

}  // namespace
