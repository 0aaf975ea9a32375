// The csv parser: splitting rows into exactly the configured number of values, quoting, the
// failures that reject a whole row, its options and their errors.
#include "common/parsers/CSVParser.h"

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
using testparsers::TextCase;

std::vector<std::string> Split(const Options& options, const std::string& text) {
    return Describe(Configured<CSVParser>(options)->Execute(text, ""), text);
}

TEST(CSVParserTest, SplitsRowsIntoTheConfiguredColumns) {
    const TextCase cases[] = {
        {"plain", "x,y,z", {"a[x]@0", "b[y]@2", "c[z]@4"}},
        {"too few values", "x,y", {}},
        {"too many values", "x,y,z,w", {}},
        {"a trailing delimiter is one more value", "x,y,z,", {}},
        {"an empty last value", "x,y,", {"a[x]@0", "b[y]@2", "c[]@4"}},
        {"an empty middle value", "x,,z", {"a[x]@0", "b[]@2", "c[z]@3"}},
        {"all values empty", ",,", {"a[]@0", "b[]@1", "c[]@2"}},
        {"empty entry", "", {}},
        {"blanks are trimmed", "  x , y ,z  ", {"a[x]@2", "b[y]@6", "c[z]@9"}},
        {"line end after the last value", "x,y,z\r\n", {"a[x]@0", "b[y]@2", "c[z]@4"}},
        {"blank after the last value", "x,y,z ", {"a[x]@0", "b[y]@2", "c[z]@4"}},
        {"only one line end belongs to the row", "x,y,z\n\n", {}},
        {"line break in a plain value", "x,y\n,z", {}},
        {"line break in the last plain value", "x,y,z\rw", {}},
        {"quoted value", "x,\"y\",z", {"a[x]@0", "b[y]@3", "c[z]@6"}},
        {"delimiter inside quotes", "x,\"y,1\",z", {"a[x]@0", "b[y,1]@3", "c[z]@8"}},
        {"doubled quotes", "x,\"say \"\"hi\"\"\",z", {"a[x]@0", "b\"say \"hi\"\"[say \"\"hi\"\"]@3", "c[z]@15"}},
        {"a value of one quote", "x,\"\"\"\",z", {"a[x]@0", "b\"\"\"[\"\"]@3", "c[z]@7"}},
        {"empty quoted value", "x,\"\",z", {"a[x]@0", "b[]@3", "c[z]@5"}},
        {"line breaks inside quotes", "x,\"y\r\nz\",w", {"a[x]@0", "b[y\r\nz]@3", "c[w]@9"}},
        {"quoted last value before a line end", "x,y,\"z\"\r\n", {"a[x]@0", "b[y]@2", "c[z]@5"}},
        {"blank after a closing quote", "x,\"y\" ,z", {}},
        {"unclosed quote", "x,\"y,z", {}},
        {"unclosed after a doubled quote", "x,\"a\"\"b,z", {}},
        {"quote inside a plain value", "x,a\"b,z", {"a[x]@0", "b[a\"b]@2", "c[z]@6"}},
        {"quoted first value", "\"x\",y,z", {"a[x]@1", "b[y]@4", "c[z]@6"}},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Split({{L"fields", L"a,b,c"}}, c.text), c.fields) << c.name;
    }
}

struct DelimiterCase {
    const wchar_t* delimiter;
    std::string text;
    std::vector<std::string> fields;
};

TEST(CSVParserTest, DelimitersAreMatchedAsWholeSequences) {
    const DelimiterCase cases[] = {
        {L"\" \"", "x y z", {"a[x]@0", "b[y]@2", "c[z]@4"}},
        {L"\\s", "x y z", {"a[x]@0", "b[y]@2", "c[z]@4"}},
        {L"\\t", "x\ty\tz", {"a[x]@0", "b[y]@2", "c[z]@4"}},
        {L";;", "x;;y;z;;w", {"a[x]@0", "b[y;z]@3", "c[w]@8"}},
        {L";;", "x;y;z", {}},
        {L"\" | \"", "x | y | z", {"a[x]@0", "b[y]@4", "c[z]@8"}},
        {L"\u00a7", "x\u00a7y\u00a7z", {"a[x]@0", "b[y]@3", "c[z]@6"}},
        {L"\\\"", "x\"y\"z", {"a[x]@0", "b[y]@2", "c[z]@4"}},
    };
    for (const DelimiterCase& c : cases) {
        EXPECT_EQ(Split({{L"fields", L"a,b,c"}, {L"delimiter", c.delimiter}}, c.text), c.fields)
            << wstring_to_utf8(c.delimiter) << " on " << c.text;
    }
}

TEST(CSVParserTest, ColumnsWithoutANameAreDropped) {
    EXPECT_THAT(Split({{L"fields", L"a,,c"}}, "x,y,z"), ElementsAre("a[x]@0", "c[z]@4"));
    EXPECT_THAT(Split({{L"fields", L",b,"}}, "x,y,z"), ElementsAre("b[y]@2"));
    EXPECT_THAT(Split({{L"fields", L",b,"}}, "x,y"), IsEmpty());  // skipped columns still count
}

TEST(CSVParserTest, FieldNamesAreTrimmedUnquotedAndLowerCased) {
    const auto parser = Configured<CSVParser>({{L"fields", L" Time ,\" LEVEL \",\"\",\u00c9t\u00e9"}});
    EXPECT_THAT(parser->GetFields(), ElementsAre("time", "level", "", "\xc3\xa9t\xc3\xa9"));
}

TEST(CSVParserTest, DuplicateNamesAreKeptWithAWarning) {
    LogCapture log;
    const auto parser = Configured<CSVParser>({{L"fields", L"a,A,b"}});
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre("Duplicate field name 'a' is listed for option 'fields' in the configuration of 'test' "
                            "parser."));
    EXPECT_THAT(parser->GetFields(), ElementsAre("a", "a", "b"));
    EXPECT_THAT(Describe(parser->Execute("1,2,3", "")), ElementsAre("a[1]", "a[2]", "b[3]"));
}

TEST(CSVParserTest, ConfigurationErrors) {
    struct Case {
        Options options;
        std::string error;
    };
    const Case cases[] = {
        {{}, "Missed required |fields|"},
        {{{L"fields", L""}}, "Invalid |fields| empty value is not allowed."},
        {{{L"fields", L"a"}},
         "Error in |fields|Invalid configuration for CSV parser. At least two fields should be defined."},
        {{{L"fields", L", "}},
         "Error in |fields|Invalid configuration for CSV parser. All specified fields are empty."},
        {{{L"fields", L"a,1b"}},
         "Error in |fields|'1b' is not a valid field name. Field name should begin with a letter or underscore "
         "character."},
        {{{L"fields", L"a,text"}}, "Error in |fields|'text' is not allowed to use as field name."},
        {{{L"fields", L"a,b"}, {L"delimiter", L""}}, "Invalid |delimiter| empty value is not allowed."},
        {{{L"fields", L"a,b"}, {L"delimiter", L"\""}},
         "Error in |delimiter|Invalid delimiter defined in the configuration. Cannot set such delimiter"},
        {{{L"fields", L"a,b"}, {L"delimiter", L"\"\""}},
         "Error in |delimiter|Invalid delimiter defined in the configuration. Cannot set such delimiter"},
        {{{L"fields", L"a,b"}, {L"delimiter", L"\";"}},
         "Error in |delimiter|Invalid delimiter defined in the configuration. Cannot set such delimiter"},
        {{{L"fields", L"a,b"}, {L"delimiter", L"\\q"}},
         "Invalid escape character observed after backslash character.|delimiter|"},
        {{{L"fields", L"a,b"}, {L"delimiter", L"a\"b"}},
         "Invalid delimiter. Double quote or single quote characters should be escaped by '\\' character.|delimiter|"},
        {{{L"fields", L"a,b"}, {L"delimiter", L"\\s"}}, "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConfigErrorOf<CSVParser>(c.options), c.error);
    }
}

TEST(CSVParserTest, FailuresAreReportedOnlyWithDebug) {
    struct Case {
        const char* text;
        const char* record;
    };
    const Case cases[] = {
        {"x,y,z,w",
         "Parser is configured to expect 3 fields, but instead more than 3 fields were found in the input. Ignoring "
         "the input."},
        {"x,\"y,z", "Invalid CSV data. Cannot find closing double quoted character for field 'b'"},
        {"x,y,z\nw",
         "Invalid csv log. Unexpected newline character detected in the field 'c'. Cannot parse such data."},
        {"x,y",
         "Log entry does not coincide with the fields defined in the configuration or it's non-csv log. Detected 2 "
         "fields in the log while 3 fields were expected. Cannot parse such data."},
    };
    const auto quiet = Configured<CSVParser>({{L"fields", L"a,b,c"}});
    const auto verbose = Configured<CSVParser>({{L"fields", L"a,b,c"}, {L"debug", L"yes"}});
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_THAT(quiet->Parse(c.text), IsEmpty());
        EXPECT_THAT(log.Messages(), IsEmpty());
        EXPECT_THAT(verbose->Parse(c.text), IsEmpty());
        EXPECT_THAT(log.Messages(Logger::Warning), ElementsAre(c.record)) << c.text;
    }
}

using CSVParserManifestTest = RegisteredParsersTest;

TEST_F(CSVParserManifestTest, DerivedParsersInheritColumnsAndDelimiter) {
    ASSERT_TRUE(RegisterListedParser(L"csv"));
    const auto executor = Executor(
        "[parser|base]\nbase_parser = csv\nfields = a, b, c\ndelimiter = ;\n"
        "[parser|derived]\nbase_parser = base\nfields = x, y, z\n",
        L"derived");
    ASSERT_TRUE(executor);
    const FieldMap fields = executor->Execute("1;two;3");
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields.at("y").start, 2);
    EXPECT_EQ(fields.at("y").length, 3);

    LogCapture log;
    EXPECT_FALSE(ParserManager::CreateParseExecutor(L"csv", L""));
    EXPECT_THAT(log.Messages(),
                ElementsAre("Cannot use parser 'csv', required configuration option 'fields' is missed."));
}

}  // namespace
