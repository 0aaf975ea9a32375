#include "common/parsers/KVParser.h"

#include "common/parsers/BuiltInParsers.h"
#include "common/utils/StringConv.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using ConfigError = BaseParser::ConfigError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testparsers::Describe;
using testparsers::FakeConfigurator;
using testparsers::RegisteredParsersTest;

using Options = std::map<std::wstring, std::wstring>;

std::shared_ptr<KVParser> Configured(const Options& options) {
    auto parser = std::make_shared<KVParser>();
    parser->SetName(L"kv");
    FakeConfigurator configurator;
    configurator.options = options;
    parser->Configure(configurator);
    parser->Validate();
    return parser;
}

const Options kAll = {{L"fields", L"*"}};

TEST(KVParserTest, ReadsPairsAsSpansIntoTheLine) {
    struct Case {
        const char* name;
        Options options;
        const char* line;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"listed keys only",
         {{L"fields", L"User, Action"}},
         "user=bob action=login other=x",
         {"user[bob]", "action[login]"}},
        {"keys are lower-cased", kAll, "A=1 b-c=2", {"a[1]"}},
        {"reserved names are skipped", kAll, "hostname=x text=y source=s event_type=e z=1", {"z[1]"}},
        {"a listed key maps to its field name", {{L"fields", L"first-name"}}, "First-Name=Ann", {"first_name[Ann]"}},
        {"one blank around the equals sign", kAll, "a = 1", {"a[1]"}},
        {"a tab around the equals sign", kAll, "a\t=\t1", {"a[1]"}},
        {"two blanks leave no key", kAll, "a  =  1", {}},
        {"a value may begin with an equals sign", kAll, "a==b", {"a[=b]"}},
        {"a leading equals sign is passed over", kAll, "=x a=1", {"a[1]"}},
        {"text before a key is no part of it", kAll, "some words user=bob, id=7;", {"user[bob]", "id[7]"}},
        {"quoted value with a blank", kAll, "a=\"x y\" b=2", {"a[x y]", "b[2]"}},
        {"quoted value with an escaped quote", kAll, "a=\"x\\\"y\" b=2", {"a\"x\"y\"[x\\\"y]", "b[2]"}},
        {"an escaped quote ends an unclosed value", kAll, "a=\"x\\\"y", {"a[x\\]"}},
        {"an unclosed quote ends the line", kAll, "z=0 a=\"x y b=2", {"z[0]"}},
        {"empty quotes", kAll, "a=\"\" b=1", {"a[]", "b[1]"}},
        {"a value missing at the end", kAll, "b=1 a=", {"b[1]", "a[]"}},
        {"an empty value before a delimiter", kAll, "a=,b=2", {"a[]", "b[2]"}},
        {"own delimiter", {{L"fields", L"*"}, {L"delimiter", L"\"|\""}}, "a=1 2|b=3", {"a[1 2]", "b[3]"}},
        {"the line end is not part of the last value",
         {{L"fields", L"*"}, {L"delimiter", L"|"}},
         "a=1|b=x y\r\n",
         {"a[1]", "b[x y]"}},
        {"only a line end after delimiters", {{L"fields", L"*"}, {L"delimiter", L"|"}}, "||\r\n", {}},
        {"only delimiters", kAll, " ,; \t", {}},
        {"no equals sign", kAll, "just words", {}},
        // The value of a refused key is read again: its own '=' may start a wanted pair.
        {"a refused key's value is read again", {{L"fields", L"b"}}, "a=b=2", {"b[2]"}},
        {"repeated keys all come back", kAll, "a=1 a=2", {"a[1]", "a[2]"}},
        {"letters beyond ASCII", kAll, "\xC3\x84rger=1", {"\xC3\xA4rger[1]"}},
    };
    for (const Case& c : cases) {
        const auto parser = Configured(c.options);
        EXPECT_THAT(Describe(parser->Parse(c.line)), ElementsAreArray(c.fields)) << c.name;
    }
}

// Backslashes before a quote pair off: an even run is escaped backslashes and the quote closes
// the value, an odd run escapes the quote. Values are unescaped as ever, their spans stay raw.
TEST(KVParserTest, OnlyAnOddRunOfBackslashesEscapesAQuote) {
    const testparsers::TextCase cases[] = {
        {"an escaped backslash", R"(a="x\\" b="y")", {R"(a"x\"[x\\])", "b[y]"}},
        {"an escaped quote", R"(a="x\"" b=1)", {R"(a"x""[x\"])", "b[1]"}},
        {"an escaped backslash and an escaped quote", R"(a="x\\\"" b=1)", {R"(a"x\""[x\\\"])", "b[1]"}},
        {"three backslashes inside", R"(a="x\\\" y" b="z")", {R"(a"x\" y"[x\\\" y])", "b[z]"}},
        {"four backslashes", R"(a="x\\\\" b="y")", {R"(a"x\\"[x\\\\])", "b[y]"}},
        {"only an escaped backslash", R"(a="\\" b="y")", {R"(a"\"[\\])", "b[y]"}},
        {"an escaped backslash at the end of the input", R"(a="x\\")", {R"(a"x\"[x\\])"}},
        {"an escaped quote at the end of the input", R"(a="x\")", {R"(a[x\])"}},
        {"three backslashes at the end of the input", R"(a="x\\\")", {R"(a"x\"[x\\\])"}},
        {"a backslash at the end of an unclosed value", R"(z=0 a="x\)", {"z[0]"}},
        // The closed value ends before an escaped quote that no other quote closes.
        {"an escaped backslash before an unclosed escaped quote", R"(a="x\\" y\")", {R"(a"x\"[x\\])"}},
    };
    const auto parser = Configured(kAll);
    for (const testparsers::TextCase& c : cases) {
        EXPECT_THAT(Describe(parser->Parse(c.text)), ElementsAreArray(c.fields)) << c.name;
    }
}

// Plain keys take a shortcut; every key must still be taken, named and refused exactly as the
// lower-casing and the field-name check decide.
TEST(KVParserTest, KeysAreTakenExactlyAsTheFieldNameCheckDecides) {
    const std::string longest(64, 'k');
    const std::string keys[] = {
        "a",
        "Z",
        "_",
        "_9",
        "a9",
        "9a",
        "0",
        "user_Name",
        "USER",
        "Hostname",
        "TEXT",
        "texts",
        "source_",
        "event_type",
        "Event_Type",
        "a.b",
        "a-b",
        "a:b",
        "a/b",
        "a@b",
        "a\x7f",
        longest,
        longest + "k",
        std::string(63, 'K') + "\xC3\x84",
        "\xC3\x84rger",
        "x\xC3\xA9",
        "\xE2\x82\xAC",
        "a\x01b",
        "[a]",
        "a\"b",
    };
    const auto parser = Configured(kAll);
    for (const std::string& key : keys) {
        std::string expected = utf8_to_lower(key);
        const bool taken = parser->MapFieldName(expected);
        const std::string line = "x " + key + "=v";
        const FieldList fields = parser->Parse(line);
        if (!taken) {
            EXPECT_TRUE(fields.empty()) << key;
            continue;
        }
        ASSERT_EQ(fields.size(), 1u) << key;
        EXPECT_EQ(fields.front().name, expected) << key;
        EXPECT_EQ(fields.front().span, "v") << key;
    }
}

TEST(KVParserTest, EmptyValuesKeepTheirPositionOnlyWhenTheyHaveOne) {
    const KVParser parser(KVParser::kDefaultDelimiterText);
    const std::string line = "a=,b=\"\" c=";
    const FieldList fields = parser.Parse(line);
    ASSERT_EQ(fields.size(), 3u);
    auto it = fields.begin();
    EXPECT_EQ(it->span.data(), line.data() + 2);      // before the comma
    EXPECT_EQ((++it)->span.data(), line.data() + 6);  // at the closing quote
    EXPECT_EQ((++it)->span.data(), nullptr);          // nothing after the '=': no position
    for (const Field& field : fields) {
        EXPECT_EQ(field.span.size(), 0u);
        EXPECT_EQ(field.value.GetType(), Value::Empty);
    }
}

TEST_F(RegisteredParsersTest, KeyValuePairsReachTheEntryTrimmedAndAsPositions) {
    RegisterBuiltInParsers();
    const auto executor =
        Executor("[parser|fieldpairs]\nbase_parser = kvp\nfields = *\ndelimiter = \"|\"\n", L"fieldpairs");
    ASSERT_TRUE(executor);
    const FieldMap fields = executor->Execute("a= x y |b=\" q \"|c=|d=\"e\\\"f\"");
    EXPECT_EQ(fields, (FieldMap{{"a", FieldValue(Value(), 3, 3)},
                                {"b", FieldValue(Value(), 12, 1)},
                                {"c", FieldValue(Value(std::string()), 18, 0)},
                                {"d", FieldValue(Value("e\"f"), 22, 4)}}));
}

TEST(KVParserTest, ConfigurationReadsFieldsAndDelimiters) {
    LogCapture log;
    const auto parser = Configured({{L"fields", L" User, Action,,user, first-name "}, {L"delimiter", L"\"\\s|\""}});
    EXPECT_FALSE(parser->AcceptsAll());
    EXPECT_EQ(parser->GetFieldNames(), (std::map<std::string, std::string>{
                                           {"user", "user"}, {"action", "action"}, {"first-name", "first_name"}}));
    EXPECT_EQ(parser->GetDelimiters(), " |");
    EXPECT_THAT(
        log.Messages(Logger::Trace),
        ElementsAre("Field name 'first-name' specified in configuration option 'fields' of parser 'kv' contains "
                    "invalid characters. Renamed it to 'first_name'."));

    EXPECT_EQ(Configured({{L"fields", L"*"}, {L"delimiter", L"\"\\\"\""}})->GetDelimiters(), "\"");
    EXPECT_EQ(Configured(kAll)->GetDelimiters(), " \r\n\t,;");
    EXPECT_TRUE(Configured(kAll)->AcceptsAll());
}

TEST(KVParserTest, ConfigurationErrors) {
    struct Case {
        Options options;
        std::wstring head;
        std::wstring option;
        std::string message;
    };
    const Case cases[] = {
        {{{L"fields", L""}},
         L"Error in ",
         L"fields",
         "Empty fields are defined for 'kvp' parser. Nothing will be parsed."},
        {{{L"fields", L" , ,"}}, L"Error in ", L"fields", "Invalid fields definition."},
        {{{L"fields", L"hostname"}},
         L"Error in ",
         L"fields",
         "Invalid field name is specified in the configuration. 'hostname' is not allowed to use as field name."},
        {{{L"fields", L"*"}, {L"delimiter", L"  "}},
         L"Error in ",
         L"delimiter",
         "Invalid configuration. No delimiters are listed."},
        {{{L"fields", L"*"}, {L"delimiter", L"\""}},
         L"Error in ",
         L"delimiter",
         "Invalid delimiter definition. To define \" as delimiter enclose it in quotes: \"\\\"\""},
        {{{L"fields", L"*"}, {L"delimiter", L"\"|"}},
         L"Error in ",
         L"delimiter",
         "Invalid delimiter definition. To define \" as delimiter enclose it in quotes: \"\\\"\""},
        {{{L"fields", L"*"}, {L"delimiter", L"\"\""}},
         L"Error in ",
         L"delimiter",
         "Invalid configuration. No delimiters are listed in double quotes"},
        {{{L"fields", L"*"}, {L"delimiter", L"\\q"}},
         L"Invalid escape character observed after backslash character.",
         L"delimiter",
         ""},
        {{}, L"Missing required ", L"fields", ""},
    };
    for (const Case& c : cases) {
        try {
            Configured(c.options);
            ADD_FAILURE() << c.message;
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.GetHead(), c.head) << c.message;
            EXPECT_EQ(e.GetOption(), c.option) << c.message;
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(KVParserTest, WithDebugOnRefusedKeysAndUnclosedQuotesAreReported) {
    struct Case {
        const char* line;
        const char* warning;
    };
    const Case cases[] = {
        {"b-c=2",
         "'b-c' is not a valid field name. Field name can contain letters, decimal digits or underscore character "
         "only. Will ignore the field and its value."},
        {"9a=2",
         "'9a' is not a valid field name. Field name should begin with a letter or underscore character. Will "
         "ignore the field and its value."},
        {"hostname=2", "'hostname' is not allowed to use as field name. Will ignore the field and its value."},
        {"a=\"x", "Could not find closing \" character."},
    };
    for (const Case& c : cases) {
        for (const bool debug : {false, true}) {
            Options options = kAll;
            if (debug) options[L"debug"] = L"yes";
            const auto parser = Configured(options);
            // At debug level 1 repeated warnings are not suppressed, so each case shows its own.
            LogCapture log(1);
            EXPECT_THAT(Describe(parser->Parse(c.line)), IsEmpty()) << c.line;
            if (debug) {
                EXPECT_THAT(log.Messages(Logger::Warning), ElementsAre(c.warning));
            } else {
                EXPECT_THAT(log.Messages(), IsEmpty()) << c.line;
            }
        }
    }
}

TEST(KVParserTest, ACloneOutlivesItsOriginal) {
    std::shared_ptr<BaseParser> clone;
    {
        const auto original = Configured({{L"fields", L"A, b"}, {L"delimiter", L"\"|\""}});
        clone = original->Clone();
    }
    const std::string line = "a=1 2|b=3|c=4";
    EXPECT_THAT(Describe(static_cast<const KVParser&>(*clone).Parse(line)), ElementsAre("a[1 2]", "b[3]"));
    EXPECT_THAT(Describe(clone->Execute(line, "")), ElementsAre("a[1 2]", "b[3]"));
}

TEST(KVParserTest, UnescapeReplacesEachEscapeByItsByte) {
    struct Case {
        const char* raw;
        bool replaced;
        const char* out;  // when replaced
    };
    const Case cases[] = {
        {"plain", false, ""},  {"x\\\"y", true, "x\"y"}, {"a\\\\b", true, "a\\b"},
        {"tail\\", false, ""}, {"\\n\\", true, "n"},     {"\\", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(KVParser::Unescape(c.raw, out), c.replaced) << c.raw;
        if (c.replaced) {
            EXPECT_EQ(out, c.out) << c.raw;
        }
    }
}

}  // namespace
