#include "importer/ConfigHelper.h"

#include "common/core/Config.h"
#include "common/json/JsonMsg.h"
#include "common/json/RapidJson.h"
#include "common/utils/StringConv.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using ConfigHelper::TagList;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What a reader of a section's tags sees: the members of the JSON object, in order, with the
// text form of their values (numbers read exactly). Fails the test when the text is not a
// readable tag text.
std::vector<std::pair<std::string, std::string>> ReadBack(const std::wstring& text) {
    std::vector<std::pair<std::string, std::string>> members;
    const std::string utf8 = wstring_to_utf8(text);
    JsonDocument document;
    const rapidjson::ParseResult parsed = ParseJsonExactly(document, utf8);
    EXPECT_FALSE(parsed.IsError()) << utf8 << ": " << rapidjson::GetParseError_En(parsed.Code());
    if (parsed.IsError()) return members;
    EXPECT_TRUE(document.IsObject()) << utf8;
    if (!document.IsObject()) return members;
    for (const auto& member : document.GetObject()) {
        EXPECT_FALSE(member.value.IsObject() || member.value.IsArray()) << utf8;
        if (member.value.IsObject() || member.value.IsArray()) continue;
        members.emplace_back(std::string(member.name.GetString(), member.name.GetStringLength()),
                             JsonToValue(member.value).ToString());
    }
    return members;
}

std::string ParseError(const std::wstring& text) {
    try {
        ConfigHelper::ParseTags(text);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// Problems are logged at warning severity and written to the console as lines of their own.
void ExpectReported(const LogCapture& log, const ConsoleCapture& console, const std::vector<std::string>& messages,
                    const std::string& context) {
    EXPECT_EQ(log.Messages(Logger::Warning), messages) << context;
    EXPECT_EQ(log.Messages().size(), messages.size()) << context;
    std::string lines;
    for (const std::string& message : messages) lines += message + "\n";
    EXPECT_EQ(console.Text(), lines) << context;
}

TEST(ConfigHelperTest, JsonEscapeQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::wstring text;
        std::wstring escaped;
    };
    const Case cases[] = {
        {L"", L""},
        {L"plain caf\u00E9 \U0001F600 it's", L"plain caf\u00E9 \U0001F600 it's"},
        {L"C:\\logs\\a.zip", L"C:\\\\logs\\\\a.zip"},
        {L"say \"hi\"", L"say \\\"hi\\\""},
        // The backslash added for a quote is not doubled again.
        {L"\\\"", L"\\\\\\\""},
        {L"tab\tnl\ncr\r", L"tab\\u0009nl\\u000Acr\\u000D"},
        {std::wstring(L"nul\0end", 7) + L"\x1F\x7F", L"nul\\u0000end\\u001F\x7F"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConfigHelper::JsonEscape(c.text), c.escaped) << wstring_to_utf8(c.text);
        // Between quotes the escaped text reads back as the original.
        const auto members = ReadBack(L"{\"k\":\"" + ConfigHelper::JsonEscape(c.text) + L"\"}");
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].second, wstring_to_utf8(c.text));
    }
}

TEST(ConfigHelperTest, TagValueTextWritesEveryKindAsJson) {
    struct Case {
        Value value;
        std::wstring text;
    };
    const Case cases[] = {
        {Value(), L"null"},
        {Value("a\"b\\c\n"), L"\"a\\\"b\\\\c\\u000A\""},
        {Value(std::uint64_t(18446744073709551615u)), L"18446744073709551615"},
        {Value(std::int64_t(-9223372036854775807 - 1)), L"-9223372036854775808"},
        {Value(0.1), L"0.10000000000000001"},
        {Value(-2.5e300), L"-2.5000000000000001e+300"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConfigHelper::TagValueText(c.value), c.text) << c.value.ToTraceString();
        const auto members = ReadBack(L"{\"k\":" + ConfigHelper::TagValueText(c.value) + L"}");
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].second, c.value.ToString());
    }
}

TEST(ConfigHelperTest, ParseTagsAcceptsTagTextsAndSaysWhatIsWrongWithOthers) {
    struct Case {
        std::wstring text;
        std::string error;  // empty: accepted
    };
    const std::wstring deepArray = std::wstring(200000, L'[') + std::wstring(200000, L']');
    const Case cases[] = {
        {L"", ""},
        {L"{}", ""},
        {L" { \"a\" : \"x\" , \"B\" : 1 , \"c\" : -2.5 , \"d\" : true , \"e\" : false , \"f\" : null } ", ""},
        // Names and values are not judged here.
        {L"{\"timestamp\":1,\"1x\":2,\"a\":3,\"A\":4}", ""},
        {L"not json", "JSON parsing error: Invalid value."},
        {L"{\"a\":\"x\"", "JSON parsing error: Missing a comma or '}' after an object member."},
        {L"{\"a\" 1}", "JSON parsing error: Missing a colon after a name of object member."},
        {L"{\"a\":1} {}", "JSON parsing error: The document root must not be followed by other values."},
        {L"{\"a\":\"\\uD800\"}", "JSON parsing error: The surrogate pair in string is invalid."},
        {L"[]", "Tags must be defined as JSON object"},
        {L"\"tags\"", "Tags must be defined as JSON object"},
        {L"{\"a\":[]}", "Tag value cannot be object or array type"},
        {L"{\"a\":1,\"b\":{\"c\":2}}", "Tag value cannot be object or array type"},
        // Deep nesting neither exhausts the stack nor passes.
        {L"{\"a\":" + deepArray + L"}", "Tag value cannot be object or array type"},
        {L"{\"a\":" + std::wstring(200000, L'[') + L"}", "JSON parsing error: Invalid value."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseError(c.text), c.error) << wstring_to_utf8(c.text.substr(0, 80));
    }
}

TEST(ConfigHelperTest, ValidateTagsKeepsGoodTagsAndReportsTheRest) {
    struct Case {
        const char* name;
        TagList initial;
        std::wstring text;
        bool allowHostname;
        TagList expected;
        std::vector<std::string> messages;
    };
    const std::string badStart =
        "' is not a valid field name. Field name should begin with a letter or underscore character. Ignoring tag.";
    const std::string badChar =
        "' is not a valid field name. Field name can contain letters, decimal digits or underscore character only. "
        "Ignoring tag.";
    const Case cases[] = {
        {"every value kind",
         {},
         L"{\"Env\":\"prod\",\"N\":5,\"neg\":-3,\"pi\":1.5,\"t\":true,\"f\":false,\"z\":null}",
         false,
         {{"env", Value("prod")},
          {"n", Value(std::uint64_t(5))},
          {"neg", Value(std::int64_t(-3))},
          {"pi", Value(1.5)},
          {"t", Value(std::int64_t(1))},
          {"f", Value(std::int64_t(0))},
          {"z", Value()}},
         {}},
        {"empty text adds nothing", {{"a", Value("1")}}, L"", false, {{"a", Value("1")}}, {}},
        {"names are lower-cased beyond ASCII",
         {},
         L"{\"Gr\u00D6\u00DFE\":1}",
         false,
         {{"gr\xC3\xB6\xC3\x9F"
           "e",
           Value(std::uint64_t(1))}},
         {}},
        {"timestamp is refused in any case",
         {},
         L"{\"TimeStamp\":1,\"a\":2}",
         true,
         {{"a", Value(std::uint64_t(2))}},
         {"'timestamp' is not allowed to use as field name. Ignoring tag."}},
        {"hostname where allowed", {}, L"{\"HostName\":\"h1\"}", true, {{"hostname", Value("h1")}}, {}},
        {"hostname elsewhere is reserved",
         {},
         L"{\"HostName\":\"h1\"}",
         false,
         {},
         {"'hostname' is not allowed to use as field name. Ignoring tag."}},
        {"other reserved names even where hostname is allowed",
         {},
         L"{\"Source\":1,\"text\":2,\"event_type\":3}",
         true,
         {},
         {"'source' is not allowed to use as field name. Ignoring tag.",
          "'text' is not allowed to use as field name. Ignoring tag.",
          "'event_type' is not allowed to use as field name. Ignoring tag."}},
        {"invalid names",
         {},
         L"{\"1abc\":1,\"a-b\":2,\"\":3,\"_ok\":4}",
         false,
         {{"_ok", Value(std::uint64_t(4))}},
         {"'1abc" + badStart, "'a-b" + badChar, "Tag name cannot be empty Ignoring tag."}},
        {"names differing only in case",
         {},
         L"{\"Env\":\"a\",\"ENV\":\"b\"}",
         false,
         {{"env", Value("a")}},
         {"Ignoring duplicated tag: ENV from src."}},
        {"names already in the list win",
         {{"bundle", Value("x.zip")}},
         L"{\"Bundle\":\"other\",\"b\":1}",
         false,
         {{"bundle", Value("x.zip")}, {"b", Value(std::uint64_t(1))}},
         {"Ignoring duplicated tag: Bundle from src."}},
        {"a refused name does not take the name",
         {},
         L"{\"timestamp\":1,\"TIMESTAMP\":2}",
         false,
         {},
         {"'timestamp' is not allowed to use as field name. Ignoring tag.",
          "'timestamp' is not allowed to use as field name. Ignoring tag."}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ConsoleCapture console;
        TagList tags = c.initial;
        ConfigHelper::ValidateTags(tags, c.text, L"src", c.allowHostname);
        EXPECT_EQ(tags, c.expected) << c.name;
        ExpectReported(log, console, c.messages, c.name);
    }
}

TEST(ConfigHelperTest, ValidateTagsRefusesTextsThatAreNoTagTexts) {
    for (const std::wstring text : {L"{", L"[1]", L"{\"a\":[1]}"}) {
        TagList tags{{"a", Value("1")}};
        EXPECT_EQ(ParseError(text).empty(), false);
        try {
            ConfigHelper::ValidateTags(tags, text, L"src", false);
            ADD_FAILURE() << "no error for " << wstring_to_utf8(text);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), ParseError(text));
        }
        EXPECT_EQ(tags, (TagList{{"a", Value("1")}}));
    }
}

class AddTagsToSectionsTest : public ::testing::Test {
protected:
    // Merges as the entry point does: the bundle tag first, then the command-line tags.
    std::map<std::wstring, std::wstring> Merge(const std::string& manifest, const std::wstring& bundleName,
                                               const std::wstring& tagsOption) {
        Config config(manifest);
        ConfigHelper::AddTagsToSections(L"{ \"bundle\" : \"" + ConfigHelper::JsonEscape(bundleName) + L"\" }", config);
        ConfigHelper::AddTagsToSections(tagsOption, config);
        _config = config.GetTree();
        return SectionTags(config);
    }

    static std::map<std::wstring, std::wstring> SectionTags(const Config& config) {
        std::map<std::wstring, std::wstring> tags;
        const Config::Tree* filelog = Config::FindChild(config.GetTree(), L"filelog");
        if (filelog == nullptr) return tags;
        for (const auto& [name, section] : *filelog) {
            const Config::Tree* node = Config::FindChild(section, L"tags");
            tags[name] = node != nullptr ? node->data() : L"<none>";
        }
        return tags;
    }

    Config::Tree _config;
};

TEST_F(AddTagsToSectionsTest, MergesBundleAndCommandLineTagsIntoEverySection) {
    struct Case {
        const char* name;
        std::string manifest;
        std::wstring bundle;
        std::wstring tagsOption;
        std::map<std::wstring, std::wstring> expected;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"a section without tags gets exactly the bundle text",
         "[filelog|s]\ndirectory=**\n",
         L"b.zip",
         L"",
         {{L"s", L"{ \"bundle\" : \"b.zip\" }"}},
         {}},
        {"own tags follow the incoming ones, lower-cased and normalised",
         "[filelog|s]\ntags={\"Env\":\"prod\",\"on\":true,\"off\":false,\"n\":-1.5}\n",
         L"b",
         L"",
         {{L"s", L"{ \"bundle\" : \"b\" , \"env\" : \"prod\" , \"on\" : 1 , \"off\" : 0 , \"n\" : -1.5 }"}},
         {}},
        {"an empty object", "[filelog|s]\ntags={}\n", L"b", L"", {{L"s", L"{ \"bundle\" : \"b\" }"}}, {}},
        {"own tags that are not JSON are lost",
         "[filelog|s]\ntags=env=prod\n",
         L"b",
         L"",
         {{L"s", L"{ \"bundle\" : \"b\" }"}},
         {"Warning: Invalid tags are set for section <s>, section tags will be ignored. Error: JSON parsing "
          "error: Invalid value."}},
        {"own tags with an array are lost",
         "[filelog|s]\ntags={\"a\":1,\"b\":[2]}\n",
         L"b",
         L"{\"x\":1}",
         {{L"s", L"{ \"x\" : 1 , \"bundle\" : \"b\" }"}},
         {"Warning: Invalid tags are set for section <s>, section tags will be ignored. Error: Tag value cannot "
          "be object or array type"}},
        {"command-line tags win over bundle and own tags",
         "[filelog|s]\ntags={\"env\":\"own\",\"keep\":1}\n",
         L"b",
         L"{\"Bundle\":\"cli\",\"ENV\":\"cli\"}",
         {{L"s", L"{ \"bundle\" : \"cli\" , \"env\" : \"cli\" , \"keep\" : 1 }"}},
         {"Ignoring duplicated tag: bundle from <s> section tags.",
          "Ignoring duplicated tag: env from <s> section tags."}},
        {"hostname from the command line, not from a section",
         "[filelog|s]\ntags={\"HostName\":\"own\",\"Timestamp\":1}\n",
         L"b",
         L"{\"HostName\":\"cli\"}",
         {{L"s", L"{ \"hostname\" : \"cli\" , \"bundle\" : \"b\" }"}},
         {"'hostname' is not allowed to use as field name. Ignoring tag.",
          "'timestamp' is not allowed to use as field name. Ignoring tag."}},
        {"null stays null",
         "[filelog|s]\ntags={\"n\":null}\n",
         L"b",
         L"{\"m\":null}",
         {{L"s", L"{ \"m\" : null , \"bundle\" : \"b\" , \"n\" : null }"}},
         {}},
        {"quotes, backslashes and control characters survive; an apostrophe is left alone",
         "[filelog|s]\ntags={\"q\":\"a\\\\b \\\"c\\\" it's\\t\\u0001\"}\n",
         L"C:\\x\"y\"\tz",
         L"",
         {{L"s", L"{ \"bundle\" : \"C:\\\\x\\\"y\\\"\\u0009z\" , \"q\" : \"a\\\\b \\\"c\\\" it's\\u0009\\u0001\" }"}},
         {}},
        {"every filelog section, and only those",
         "[filelog|a.b]\ntags={\"x\":1}\n[filelog|c]\ndirectory=x\n[parser|p]\ntags={\"Y\":1}\n",
         L"b",
         L"{\"t\":\"v\"}",
         {{L"a.b", L"{ \"t\" : \"v\" , \"bundle\" : \"b\" , \"x\" : 1 }"},
          {L"c", L"{ \"t\" : \"v\" , \"bundle\" : \"b\" }"}},
         {}},
        {"no filelog section", "[parser|p]\nbase_parser=kvp\n", L"b", L"{\"t\":1}", {}, {}},
        // Invalid incoming members are reported once per merge; the text stays as given in a
        // section without tags and is left for the collector to judge.
        {"invalid command-line members",
         "[filelog|s]\ndirectory=x\n",
         L"b",
         L"{\"1x\":1,\"ok\":2}",
         {{L"s", L"{ \"ok\" : 2 , \"bundle\" : \"b\" }"}},
         {"'1x" + std::string("' is not a valid field name. Field name should begin with a letter or underscore "
                              "character. Ignoring tag.")}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ConsoleCapture console;
        const auto merged = Merge(c.manifest, c.bundle, c.tagsOption);
        EXPECT_EQ(merged, c.expected) << c.name;
        ExpectReported(log, console, c.messages, c.name);
        for (const auto& [section, text] : merged) {
            ReadBack(text);
            EXPECT_EQ(ParseError(text), "") << c.name;
        }
    }
}

TEST_F(AddTagsToSectionsTest, ValuesReadBackAsTheyWereGiven) {
    LogCapture log;
    ConsoleCapture console;
    const std::wstring bundle = std::wstring(L"we\"ird\\ name\x01\n\u00E9\U0001F600.zip");
    const auto merged = Merge(
        "[filelog|s]\ntags={\"s\":\"\\u0000x\\\"\\\\\\n\",\"big\":18446744073709551615,"
        "\"min\":-9223372036854775808,\"d\":1.7976931348623157e308,\"small\":5e-324,"
        "\"x\":1.2028721639868298e+41,\"y\":-1.2801523454364606e+300}\n",
        bundle, L"{\"c\":\"\\u001f\"}");
    EXPECT_THAT(ReadBack(merged.at(L"s")),
                ElementsAre(std::pair<std::string, std::string>("c", "\x1F"),
                            std::pair<std::string, std::string>("bundle", wstring_to_utf8(bundle)),
                            std::pair<std::string, std::string>("s", std::string("\0x\"\\\n", 5)),
                            std::pair<std::string, std::string>("big", "18446744073709551615"),
                            std::pair<std::string, std::string>("min", "-9223372036854775808"),
                            std::pair<std::string, std::string>("d", "1.7976931348623157e+308"),
                            std::pair<std::string, std::string>("small", "4.9406564584124654e-324"),
                            // Numbers are read exactly: merging never moves them.
                            std::pair<std::string, std::string>("x", "1.2028721639868298e+41"),
                            std::pair<std::string, std::string>("y", "-1.2801523454364606e+300")));
    EXPECT_THAT(log.Messages(), IsEmpty());
}

// Numbers a full-precision JSON reader may get wrong (zero or long significands) merge unmoved;
// one no double can hold makes the text no tag text.
TEST_F(AddTagsToSectionsTest, NumbersWithZeroOrLongSignificandsMergeUnmoved) {
    LogCapture log;
    ConsoleCapture console;
    const auto merged = Merge(
        "[filelog|s]\ntags={\"z\":0e100,\"p\":0.184467440737095516159,"
        "\"q\":18446744073709551615.5e-300}\n",
        L"b", L"");
    EXPECT_THAT(
        ReadBack(merged.at(L"s")),
        ElementsAre(std::pair<std::string, std::string>("bundle", "b"), std::pair<std::string, std::string>("z", "0"),
                    std::pair<std::string, std::string>("p", "0.18446744073709551"),
                    std::pair<std::string, std::string>("q", "1.8446744073709552e-281")));
    EXPECT_THAT(log.Messages(), IsEmpty());
    EXPECT_EQ(ParseError(L"{\"d\":9e308}"), "JSON parsing error: Number too big to be stored in double.");
}

TEST_F(AddTagsToSectionsTest, ASectionWithoutTagsKeepsAnEmptyIncomingText) {
    Config config("[filelog|s]\ndirectory=x\n");
    ConfigHelper::AddTagsToSections(L"", config);
    const Config::Tree* section = Config::FindChild(*Config::FindChild(config.GetTree(), L"filelog"), L"s");
    ASSERT_NE(section, nullptr);
    const Config::Tree* tags = Config::FindChild(*section, L"tags");
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->data(), L"");
    EXPECT_EQ(Config::FindChild(*section, L"directory")->data(), L"x");
}

}  // namespace
