// Reading a parser's options: the option readers, "debug", and the generic options of field
// parsers with what a clone inherits.
#include "tests/parsers/TestParsers.h"

#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testparsers::FakeConfigurator;
using testparsers::IntParser;
using testparsers::PairParser;
using ConfigError = BaseParser::ConfigError;
using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

TEST(BoolOptionTest, AcceptsYesNoOneZeroInAnyCase) {
    struct Case {
        const wchar_t* text;
        bool value;
    };
    for (const Case& c : {Case{L"yes", true}, Case{L"Yes", true}, Case{L"YES", true}, Case{L"1", true},
                          Case{L"no", false}, Case{L"nO", false}, Case{L"0", false}}) {
        FakeConfigurator configurator;
        configurator.options[L"flag"] = c.text;
        EXPECT_EQ(configurator.GetBoolOption(L"flag", !c.value), c.value) << c.text;
    }
    FakeConfigurator empty;
    EXPECT_TRUE(empty.GetBoolOption(L"flag", true));
    EXPECT_FALSE(empty.GetBoolOption(L"flag", false));
}

TEST(BoolOptionTest, RefusesAnythingElse) {
    for (const wchar_t* text : {L"2", L"true", L" yes", L"", L"on", L"10"}) {
        FakeConfigurator configurator;
        configurator.options[L"flag"] = text;
        try {
            configurator.GetBoolOption(L"flag", false);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_STREQ(e.what(), "Only 'yes', 1, 'no' or 0 are acceptable.");
            EXPECT_EQ(e.GetHead(), L"Error in ");
            EXPECT_EQ(e.GetOption(), L"flag");
        }
    }
}

TEST(JsonObjectOptionTest, ReadsStringMembersInOrderWithDuplicates) {
    FakeConfigurator configurator;
    configurator.options[L"map"] = L"{\"a\":\"x\", \"B\" : \"y\",\"a\":\"z\", \"\\u00e9\":\"\\u00fc\\n\"}";
    Pairs pairs = {{L"old", L"entry"}};
    ASSERT_TRUE(configurator.GetJsonObjectOption(L"map", pairs));
    EXPECT_THAT(pairs, ElementsAre(Pair(L"a", L"x"), Pair(L"B", L"y"), Pair(L"a", L"z"), Pair(L"\u00e9", L"\u00fc\n")));

    Pairs untouched = {{L"old", L"entry"}};
    EXPECT_FALSE(configurator.GetJsonObjectOption(L"absent", untouched));
    EXPECT_EQ(untouched.size(), 1u);
}

TEST(JsonObjectOptionTest, ErrorsNameTheProblem) {
    struct Case {
        const wchar_t* text;
        const char* message;
    };
    const Case cases[] = {
        {L"[\"a\"]", "JSON object expected."},
        {L"\"a\"", "JSON object expected."},
        {L"{\"a\":\"x\",\"num\":1}", "Value of 'num' is not a string."},
        {L"{\"a\":{\"b\":\"c\"}}", "Value of 'a' is not a string."},
        {L"{\"a\":\"x\" \"b\":\"y\"}", "Missing a comma or '}' after an object member."},
        {L"", "The document is empty."},
        {L"{} {}", "The document root must not be followed by other values."},
    };
    for (const Case& c : cases) {
        FakeConfigurator configurator;
        configurator.options[L"field_decoder"] = c.text;
        Pairs pairs;
        try {
            configurator.GetJsonObjectOption(L"field_decoder", pairs);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const ConfigError& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.GetOption(), L"field_decoder");
            EXPECT_EQ(e.GetHead(), L"Error in ");
        }
    }
}

TEST(JsonObjectOptionTest, DeepNestingIsAnErrorNotACrash) {
    const size_t depth = 1000000;
    FakeConfigurator configurator;
    configurator.options[L"map"] = L"{\"a\":" + std::wstring(depth, L'[') + std::wstring(depth, L']') + L"}";
    Pairs pairs;
    try {
        configurator.GetJsonObjectOption(L"map", pairs);
        ADD_FAILURE();
    } catch (const ConfigError& e) {
        EXPECT_STREQ(e.what(), "Value of 'a' is not a string.");
    }
}

TEST(ListOptionTest, SplitsTrimsLowerCasesAndDropsRepeats) {
    struct Case {
        const wchar_t* text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {L"Msg; host,,msg", {"msg", "host", ""}}, {L"", {}},    {L" A , b ;a", {"a", "b"}},
        {L"\u00c4rger", {"\u00e4rger"}},          {L";", {""}},
    };
    for (const Case& c : cases) {
        FakeConfigurator configurator;
        configurator.options[L"list"] = c.text;
        std::vector<std::string> items = {"stale"};
        ASSERT_TRUE(configurator.GetListOption(L"list", items));
        EXPECT_EQ(items, c.items) << c.text;
    }
    FakeConfigurator empty;
    std::vector<std::string> items = {"stale"};
    EXPECT_FALSE(empty.GetListOption(L"list", items));
    EXPECT_THAT(items, ElementsAre("stale"));
}

TEST(DebugOptionTest, BadValueKeepsThePreviousSettingWithAWarning) {
    PairParser parser;
    parser.SetName(L"web.p");
    FakeConfigurator configurator;
    configurator.options[L"debug"] = L"2";
    LogCapture log;
    parser.Configure(configurator);
    EXPECT_FALSE(parser.IsDebug());

    configurator.options[L"debug"] = L"Yes";
    parser.Configure(configurator);
    EXPECT_TRUE(parser.IsDebug());
    configurator.options[L"debug"] = L"maybe";
    parser.Configure(configurator);
    EXPECT_TRUE(parser.IsDebug());

    const std::string sentence = "Only 'yes', 1, 'no' or 0 are acceptable.";
    const std::string head = "Error in 'web.p' parser configuration 'debug' option: " + sentence + ". " + sentence;
    EXPECT_THAT(log.Messages(Logger::Warning), ElementsAre(head + " Using: 'no'.", head + " Using: 'yes'."));
}

class FieldParserOptionsTest : public ::testing::Test {
protected:
    FieldParserOptionsTest() {
        configurator.parsers[L"int"] = std::make_shared<IntParser>();
        configurator.parsers[L"pairs"] = std::make_shared<PairParser>();
    }

    // The ConfigError that configuring `parser` with the options throws.
    std::optional<ConfigError> ConfigureError(FieldParser& parser) {
        try {
            parser.Configure(configurator);
        } catch (const ConfigError& e) {
            return e;
        }
        return std::nullopt;
    }

    FakeConfigurator configurator;
};

TEST_F(FieldParserOptionsTest, ReadsTheGenericOptions) {
    configurator.options = {
        {L"debug", L"yes"},
        {L"next_parser", L"pairs"},
        {L"field_decoder", L"{\"Msg\":\"pairs\",\"n\":\"pairs\",\"n\":\"int\"}"},
        {L"exclude_fields", L"Host, x"},
        {L"field_rename", L"{\"A\":\"Alpha\",\"1x\":\"y\",\"a\":\"first\"}"},
    };
    PairParser parser;
    parser.Configure(configurator);

    EXPECT_TRUE(parser.IsDebug());
    EXPECT_EQ(parser.GetNextParser(), configurator.parsers[L"pairs"]);
    EXPECT_THAT(parser.GetFieldDecoders(),
                ElementsAre(Pair("msg", configurator.parsers[L"pairs"]), Pair("n", configurator.parsers[L"int"])));
    EXPECT_THAT(parser.GetExcludedFields(), ElementsAre("host", "x"));
    // Old names are not checked; a later rename of the same field wins.
    EXPECT_THAT(parser.GetFieldRenames(), ElementsAre(Pair("1x", "y"), Pair("a", "first")));
}

TEST_F(FieldParserOptionsTest, RenameOfAnExcludedFieldIsDroppedWithAWarning) {
    configurator.options = {{L"exclude_fields", L"msg"}, {L"field_rename", L"{\"MSG\":\"text2\",\"b\":\"c\"}"}};
    PairParser parser;
    parser.SetName(L"p");
    LogCapture log;
    parser.Configure(configurator);
    EXPECT_THAT(parser.GetFieldRenames(), ElementsAre(Pair("b", "c")));
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre("Field 'msg' specified in both 'exclude_fields' and 'field_rename' options for 'p' "
                            "parser. The field will be excluded."));
}

TEST_F(FieldParserOptionsTest, InvalidFieldNamesAreConfigErrors) {
    struct Case {
        std::wstring option;
        std::wstring text;
        const char* message;
    };
    const Case cases[] = {
        {L"field_decoder", L"{\"1a\":\"int\"}",
         "'1a' is not a valid field name. Field name should begin with a letter or underscore character."},
        {L"field_decoder", L"{\"Text\":\"int\"}", "'text' is not allowed to use as field name."},
        {L"field_rename", L"{\"a\":\"b-c\"}",
         "'b-c' is not a valid field name. Field name can contain letters, decimal digits or underscore "
         "character only."},
        {L"field_rename", L"{\"a\":\"\"}", "Tag name cannot be empty"},
    };
    for (const Case& c : cases) {
        configurator.options = {{c.option, c.text}};
        PairParser parser;
        const auto error = ConfigureError(parser);
        ASSERT_TRUE(error) << c.message;
        EXPECT_STREQ(error->what(), c.message);
        EXPECT_EQ(error->GetOption(), c.option);
    }
}

TEST_F(FieldParserOptionsTest, UnknownParserErrorsPassThrough) {
    configurator.options = {{L"next_parser", L"nosuch"}};
    PairParser parser;
    EXPECT_THROW(parser.Configure(configurator), std::runtime_error);
}

TEST_F(FieldParserOptionsTest, CloneInheritsDecodersNextParserAndRenamesOnly) {
    configurator.options = {
        {L"debug", L"1"},          {L"next_parser", L"pairs"},          {L"field_decoder", L"{\"n\":\"int\"}"},
        {L"exclude_fields", L"x"}, {L"field_rename", L"{\"a\":\"b\"}"},
    };
    PairParser base;
    base.SetName(L"base");
    base.Configure(configurator);

    const auto clone = std::dynamic_pointer_cast<FieldParser>(base.Clone());
    ASSERT_TRUE(clone);
    EXPECT_FALSE(clone->IsDebug());
    EXPECT_EQ(clone->GetName(), L"");
    EXPECT_THAT(clone->GetExcludedFields(), IsEmpty());
    EXPECT_EQ(clone->GetNextParser(), configurator.parsers[L"pairs"]);
    EXPECT_EQ(clone->GetFieldDecoders(), base.GetFieldDecoders());
    EXPECT_EQ(clone->GetFieldRenames(), base.GetFieldRenames());

    // Options the derived section does not give keep what was inherited; given ones replace it.
    configurator.options = {{L"field_rename", L"{\"c\":\"d\"}"}};
    clone->Configure(configurator);
    EXPECT_THAT(clone->GetFieldRenames(), ElementsAre(Pair("c", "d")));
    EXPECT_EQ(clone->GetFieldDecoders(), base.GetFieldDecoders());
    EXPECT_EQ(clone->GetNextParser(), configurator.parsers[L"pairs"]);
}

}  // namespace
