// The json parser: flattening documents into named leaf fields with exact spans, the value
// kinds, nesting of any depth, its diagnostics, and the feature switch it is listed behind.
#include "common/parsers/JSONParser.h"

#include "common/parsers/BuiltInParsers.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testparsers::Configured;
using testparsers::Describe;
using testparsers::DiagnosticsOf;
using testparsers::TextCase;

std::vector<std::string> Flatten(const std::string& text) {
    return Describe(Configured<JSONParser>({})->Execute(text, ""), text);
}

TEST(JSONParserTest, FlattensDocumentsIntoLeafFields) {
    const TextCase cases[] = {
        {"nested object",
         R"({"user":{"name":"bob","id":7},"ok":true})",
         {"user_name[bob]@17", "user_id:7[7]@27", "ok[true]@35"}},
        {"array in an object", R"({"tags":["a","b"]})", {"tags0[a]@10", "tags1[b]@14"}},
        {"top-level array", "[1,2]", {"_0:1[1]@1", "_1:2[2]@3"}},
        {"object in a top-level array", R"([{"a":1}])", {"_0_a:1[1]@6"}},
        {"arrays in arrays", R"({"a":[[1,2],[3]]})", {"a00:1[1]@7", "a01:2[2]@9", "a10:3[3]@13"}},
        {"blanks everywhere",
         R"({ "a" : [ 1 , true , null , "s" ] , "b" : { } })",
         {"a0:1[1]@10", "a1[true]@14", "a2[null]@21", "a3[s]@29"}},
        {"literals after closed containers", "[[],null,{},false]", {"_1[null]@4", "_3[false]@12"}},
        {"literal after a nested object", R"({"a":{"b":{}},"c":true})", {"c[true]@18"}},
        {"literals in an array", R"({"k":[true,false]})", {"k0[true]@6", "k1[false]@11"}},
        {"trailing line end", "{\"a\":1}\n", {"a:1[1]@5"}},
        {"repeated names", R"({"a":1,"a":2})", {"a:1[1]@5", "a:2[2]@11"}},
        {"empty containers", "{}", {}},
        {"empty top-level array", "[]", {}},
        {"names are made usable", R"({"a-b":{"C d":1}})", {"a_b_c_d:1[1]@14"}},
        {"escapes in a name", R"({"a\"b":1})", {"a_b:1[1]@8"}},
        {"reserved name skipped", R"({"Text":1,"b":2})", {"b:2[2]@14"}},
        {"a refused container is skipped whole", R"({"text":{"x":[1,{"y":2}]},"y":2})", {"y:2[2]@30"}},
        {"names in a top-level array are prefixed", R"([{"Text":1},2])", {"_0_text:1[1]@9", "_1:2[2]@12"}},
        {"name too long", "{\"" + std::string(65, 'k') + "\":1,\"b\":2}", {"b:2[2]@75"}},
        {"nested name too long",
         "{\"" + std::string(40, 'k') + "\":{\"" + std::string(30, 'm') + "\":1},\"b\":true}",
         {"b[true]@85"}},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Flatten(c.text), c.fields) << c.name;
    }
}

TEST(JSONParserTest, ValueKinds) {
    const TextCase cases[] = {
        {"plain string", R"({"s":"x y"})", {"s[x y]@6"}},
        {"empty string", R"({"s":""})", {"s[]@6"}},
        {"non-ASCII string", "{\"s\":\"caf\xc3\xa9\"}", {"s[caf\xc3\xa9]@6"}},
        {"escaped line break", R"({"msg":"one\ntwo"})", {"msg\"one\ntwo\"[one\\ntwo]@8"}},
        {"escaped quote", R"({"a":"x\"y"})", {"a\"x\"y\"[x\\\"y]@6"}},
        {"escaped character", R"({"a":"\u00e9"})", {"a\"\xc3\xa9\"[\\u00e9]@6"}},
        {"escaped tab in an array", R"(["a\tb"])", {"_0\"a\tb\"[a\\tb]@2"}},
        {"escaped blanks are trimmed", R"({"a":"\t x "})", {"a\"x\""}},
        {"integer", R"({"n":-12})", {"n:-12[-12]@5"}},
        {"minus zero", R"({"n":-0})", {"n:0[-0]@5"}},
        {"largest signed", R"({"n":9223372036854775807})", {"n:9223372036854775807[9223372036854775807]@5"}},
        {"smallest signed", R"({"n":-9223372036854775808})", {"n:-9223372036854775808[-9223372036854775808]@5"}},
        {"above signed", R"({"n":9223372036854775808})", {"n:9223372036854775808[9223372036854775808]@5"}},
        {"largest unsigned", R"({"n":18446744073709551615})", {"n:18446744073709551615[18446744073709551615]@5"}},
        {"above unsigned", R"({"n":18446744073709551616})", {"n[18446744073709551616]@5"}},
        {"below signed", R"({"n":-9223372036854775809})", {"n[-9223372036854775809]@5"}},
        {"fraction", R"({"t":1.5})", {"t[1.5]@5"}},
        {"exponent", R"({"t":1E3,"u":2e-1})", {"t[1E3]@5", "u[2e-1]@13"}},
        {"number before blanks", "{\"t\":1.5 ,\"u\":7\t}", {"t[1.5]@5", "u:7[7]@14"}},
        {"null", R"({"n":null})", {"n[null]@5"}},
        {"false", R"({"f":false})", {"f[false]@5"}},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(Flatten(c.text), c.fields) << c.name;
    }
    const FieldList fields = Configured<JSONParser>({})->Parse(R"({"n":9223372036854775808,"m":5})");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields.front().value.GetType(), Value::UInt64);
    EXPECT_EQ(fields.back().value.GetType(), Value::Int64);
}

TEST(JSONParserTest, EntriesThatAreNotObjectsOrArraysGiveNothing) {
    const char* const texts[] = {
        "",           "\"str\"", "42",         "true",    "null",       "{\"a\":1,",     "{\"a\":1} x",
        "[1,]",       "{\"a\"}", "[1 2]",      "{'a':1}", "[NaN]",      "[1e400]",       "{\"a\":01}",
        "[\"\x01\"]", "   ",     "[\"a\\x\"]", "[tru]",   "{\"a\":1}}", "[\"\\ud800\"]",
    };
    const auto parser = Configured<JSONParser>({});
    for (const char* text : texts) {
        EXPECT_THAT(parser->Execute(text, ""), IsEmpty()) << text;
    }
}

TEST(JSONParserTest, NestingOfAnyDepthIsReadSafely) {
    const auto parser = Configured<JSONParser>({});
    constexpr size_t kDepth = 60000;
    const std::string open(kDepth, '[');
    const std::string close(kDepth, ']');

    EXPECT_THAT(parser->Parse(open + close), IsEmpty());
    EXPECT_THAT(parser->Parse(open), IsEmpty());
    EXPECT_THAT(parser->Parse(open + "1" + close.substr(1)), IsEmpty());

    // Containers deeper than 64 are passed over: every name in them would be too long to keep.
    for (const size_t depth : {64, 65}) {
        const FieldList deep = parser->Parse(std::string(depth, '[') + "1" + std::string(depth, ']'));
        if (depth == 65) {
            EXPECT_THAT(deep, IsEmpty());
            continue;
        }
        ASSERT_EQ(deep.size(), 1u);
        EXPECT_EQ(deep.front().name, "_" + std::string(depth, '0'));
        EXPECT_EQ(deep.front().value, Value(1));
    }
    EXPECT_THAT(Describe(parser->Parse(open + "1" + close + "]")), IsEmpty());
    const std::string wide = "[" + open + "1" + close + ",2]";
    EXPECT_THAT(Describe(parser->Parse(wide), wide), ElementsAre("_1:2[2]@" + std::to_string(wide.size() - 2)));

    std::string objects;
    for (size_t i = 0; i < kDepth / 5; ++i) objects += "{\"a\":";
    objects += "1" + std::string(kDepth / 5, '}');
    EXPECT_THAT(parser->Parse(objects), IsEmpty());  // the leaf's name is far too long

    std::string shallow = "[";
    std::string name = "_0";
    for (int i = 0; i < 20; ++i) {
        shallow += "{\"a\":";
        name += "_a";
    }
    shallow += "1" + std::string(20, '}') + "]";
    const FieldList fields = parser->Parse(shallow);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields.front().name, name);
}

TEST(JSONParserTest, ParseErrorsShowWhereTheReaderStopped) {
    const auto records = DiagnosticsOf<JSONParser>("{\"a\":1,");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, Logger::Warning);
    EXPECT_EQ(records[0].text,
              "Parser 'test' error:\n    \n    Failed to parse the input:\n    \n    \"{\"a\":1...\"\n" +
                  std::string(11, ' ') + "^----- Missing a name for object member.\n    \n    ");

    // Far into a long entry only the bytes before the error are shown, cut at both ends.
    std::string longEntry = "[";
    for (int i = 0; i < 150; ++i) longEntry += std::to_string(i % 10) + ",";
    longEntry += "x,1]";
    const auto cut = DiagnosticsOf<JSONParser>(longEntry);
    ASSERT_EQ(cut.size(), 1u);
    const std::string expected = "\"..." + longEntry.substr(301 - 160, 159) + "...\"";
    EXPECT_NE(cut[0].text.find(expected), std::string::npos) << cut[0].text;
    EXPECT_NE(cut[0].text.find("Invalid value."), std::string::npos) << cut[0].text;

    // Shown line breaks put the marker at the left margin.
    const auto multiLine = DiagnosticsOf<JSONParser>("{\n\"a\":}");
    ASSERT_EQ(multiLine.size(), 1u);
    EXPECT_NE(multiLine[0].text.find("\n    ^----- Invalid value."), std::string::npos) << multiLine[0].text;
}

TEST(JSONParserTest, OtherDiagnostics) {
    EXPECT_THAT(DiagnosticsOf<JSONParser>("42"),
                ElementsAre(::testing::Field(&CapturedRecord::text,
                                             "Failed to parse: the input is neither JSON object nor JSON array.")));
    EXPECT_THAT(DiagnosticsOf<JSONParser>(R"({"text":1})"),
                ElementsAre(::testing::Field(
                    &CapturedRecord::text,
                    "Skipping value with invalid field name: 'text' is not allowed to use as field name.")));

    const auto quiet = Configured<JSONParser>({});
    LogCapture log;
    quiet->Parse("42");
    quiet->Parse("{");
    quiet->Parse(R"({"text":1})");
    EXPECT_THAT(log.Messages(), IsEmpty());
}

// Whether the switch is on decides the registry's contents (tested with the registry); here,
// that this parser is the one behind it.
TEST(JSONParserTest, IsListedBehindItsFeatureSwitch) {
    for (const BuiltInParserEntry& entry : BuiltInParserList()) {
        if (std::wstring_view(entry.name) != L"json") continue;
        ASSERT_NE(entry.feature, nullptr);
        EXPECT_STREQ(entry.feature, "JSONParser_Feature");
        EXPECT_TRUE(std::dynamic_pointer_cast<JSONParser>(entry.create()));
        return;
    }
    ADD_FAILURE() << "no json parser in the list";
}

}  // namespace
