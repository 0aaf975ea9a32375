// The generic steps of field parsers around their own split: trimming, nested decoders,
// exclusion, renaming, the next parser, and the trace records of a parser with "debug" on.
#include "tests/parsers/ParserCases.h"
#include "tests/parsers/TestParsers.h"

#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testparsers::Describe;
using testparsers::FakeConfigurator;
using testparsers::FunctionParser;
using testparsers::IntParser;
using testparsers::PairParser;
using testparsers::RegisteredParsersTest;

TEST(TrimFieldValuesTest, TrimsTextFieldsOnly) {
    const std::string text = "  abc \t\r\n|   |\xC2\xA0x\xC2\xA0| x ";
    const std::string_view view(text);
    FieldList fields;
    fields.emplace_back("span", view.substr(0, 9));
    fields.emplace_back("blanks", view.substr(10, 3));
    fields.emplace_back("nbsp", view.substr(14, 5));
    fields.emplace_back("string", ParsedValue(Value("  abc "), view.substr(0, 6)));
    fields.emplace_back("plain", ParsedValue(Value("abc"), view.substr(2, 3)));
    fields.emplace_back("number", ParsedValue(Value(5), view.substr(20, 3)));
    fields.emplace_back("nothing", ParsedValue());

    FieldParser::TrimFieldValues(fields);
    auto it = fields.begin();
    EXPECT_EQ(it->span, "abc");
    EXPECT_EQ(it->span.data(), text.data() + 2);
    ++it;
    EXPECT_EQ(it->span.size(), 0u);
    EXPECT_EQ(it->span.data(), text.data() + 13);  // length 0 where the blanks ended
    ++it;
    EXPECT_EQ(it->span, "\xC2\xA0x\xC2\xA0");  // bytes of 0x80 and above are never white space
    ++it;
    EXPECT_EQ(it->value, Value("abc"));
    EXPECT_EQ(it->span.data(), nullptr);
    ++it;
    EXPECT_EQ(it->value, Value("abc"));
    EXPECT_EQ(it->span, "abc");  // nothing removed: value and span untouched
    ++it;
    EXPECT_EQ(it->span, " x ");
    ++it;
    EXPECT_EQ(it->value.GetType(), Value::Empty);
}

TEST(DetachSpansTest, MakesFieldsIndependentOfTheOwner) {
    const std::string owner = "abcdef";
    const std::string other = "xyz";
    FieldList fields;
    fields.emplace_back("text", std::string_view(owner).substr(1, 2));
    fields.emplace_back("typed", ParsedValue(Value(1), std::string_view(owner).substr(3, 1)));
    fields.emplace_back("elsewhere", std::string_view(other));
    fields.emplace_back("last", std::string_view(owner).substr(5, 1));
    FieldParser::DetachSpans(owner, std::next(fields.begin()), fields.end());
    EXPECT_THAT(Describe(fields), ElementsAre("text[bc]", "typed:1", "elsewhere[xyz]", "last\"f\""));
    EXPECT_EQ(fields.front().span.data(), owner.data() + 1);  // outside the range: untouched
}

// A field parser configured with the given options, with "int" and "pairs" available.
template <class Parser>
std::shared_ptr<Parser> Configured(Parser parser, std::map<std::wstring, std::wstring> options, bool debug = false) {
    FakeConfigurator configurator;
    configurator.parsers[L"int"] = std::make_shared<IntParser>();
    configurator.parsers[L"int"]->SetName(L"int");
    configurator.parsers[L"pairs"] = std::make_shared<PairParser>();
    configurator.parsers[L"pairs"]->SetName(L"pairs");
    configurator.options = std::move(options);
    if (debug) configurator.options[L"debug"] = L"yes";
    auto configured = std::make_shared<Parser>(std::move(parser));
    configured->SetName(L"p");
    configured->Configure(configurator);
    return configured;
}

TEST(FieldDecoderTest, FieldsWithoutTextAreLeftAlone) {
    FunctionParser typed([](std::string_view) {
        FieldList fields;
        fields.emplace_back("n", ParsedValue(Value(5)));
        fields.emplace_back("e", ParsedValue());
        return fields;
    });
    for (bool debug : {false, true}) {
        const auto parser = Configured(typed, {{L"field_decoder", L"{\"n\":\"int\",\"e\":\"int\"}"}}, debug);
        LogCapture log;
        EXPECT_THAT(Describe(parser->Execute("x", "")), ElementsAre("n:5", "e[]"));
        const std::vector<std::string> expected = {
            "Cannot execute nested parser on field 'n'. The field value type is 'integer'.",
            "Cannot execute nested parser on field 'e'. The field value type is 'empty'."};
        std::vector<std::string> traces;
        for (const auto& message : log.Messages(Logger::Trace)) {
            if (message.rfind("Cannot execute", 0) == 0) traces.push_back(message);
        }
        EXPECT_EQ(traces, debug ? expected : std::vector<std::string>{});
    }
}

class FieldParserExecuteTest : public RegisteredParsersTest {
protected:
    // The field list of parser `name` of the manifest for `text` (which must outlive it).
    FieldList Run(const std::string& manifest, const wchar_t* name, std::string_view text) {
        _executor = Executor(manifest, name);
        if (!_executor) return {};
        return _executor->GetParser()->Execute(text, "");
    }

    std::unique_ptr<ParseExecutor> _executor;
};

TEST_F(FieldParserExecuteTest, DecoderOfOneFieldOfTheSameNameConvertsItInPlace) {
    const FieldList fields =
        Run("[parser|p]\nbase_parser=pairs\nfield_decoder={\"n\":\"int\"}\n", L"p", "a=1 n=42 n=x b=2");
    EXPECT_THAT(Describe(fields), ElementsAre("a[1]", "n:42[42]", "n[x]", "b[2]"));
}

TEST_F(FieldParserExecuteTest, DecodedFieldsFollowTheParsersOwnFields) {
    const std::string manifest =
        "[parser|p]\nbase_parser=pairs\nfield_decoder={\"msg\":\"pairs\"}\nexclude_fields=%s\n";
    struct Case {
        const char* excluded;
        const char* text;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"none", "msg=\"a=1 b=2\" c=3", {"msg[a=1 b=2]", "c[3]", "a[1]", "b[2]"}},
        {"msg", "msg=\"a=1 b=2\" c=3", {"c[3]", "a[1]", "b[2]"}},
        // Excluding a string field gives the fields decoded from it strings of their own.
        {"msg", "msg=\"a=\\\"1\\\" b=2\" c=3", {"c[3]", "a\"1\"", "b\"2\""}},
        {"none", "msg=\"a=\\\"1\\\" b=2\" c=3", {"msg\"a=\"1\" b=2\"[a=\\\"1\\\" b=2]", "c[3]", "a[1]", "b[2]"}},
        // A decoded field of an excluded name goes; the others stay.
        {"a", "msg=\"a=1 b=2\" a=0", {"msg[a=1 b=2]", "b[2]"}},
    };
    for (const Case& c : cases) {
        std::string text = manifest;
        text.replace(text.find("%s"), 2, c.excluded);
        EXPECT_EQ(Describe(Run(text, L"p", c.text)), c.fields) << c.text;
    }
}

TEST_F(FieldParserExecuteTest, RenamesApplyToOwnAndDecodedFieldsButNotToTheNextParsers) {
    const FieldList fields =
        Run("[parser|tail]\nbase_parser=pairs\nkeys=a\n"
            "[parser|p]\nbase_parser=pairs\nfield_decoder={\"m\":\"pairs\"}\nfield_rename={\"a\":\"z\",\"m\":\"a\"}\n"
            "next_parser=tail\n",
            L"p", "a=1 m=\"a=2\" a=3");
    EXPECT_THAT(Describe(fields), ElementsAre("z[1]", "a[a=2]", "z[3]", "z[2]", "a[1]", "a[3]"));
}

TEST_F(FieldParserExecuteTest, NextParsersChainOnTheSameText) {
    const FieldList fields =
        Run("[parser|third]\nbase_parser=split\npattern=|\n"
            "[parser|second]\nbase_parser=pairs\nkeys=b\nnext_parser=third\n"
            "[parser|first]\nbase_parser=pairs\nkeys=a\nnext_parser=second\nexclude_fields=head\n",
            L"first", "a=1 b=2 |x");
    EXPECT_THAT(Describe(fields), ElementsAre("a[1]", "b[2]", "head[a=1 b=2]", "tail[x]"));
}

// Three levels of decoders over escaped strings: every span must stay valid however fields are
// excluded or replaced on the way up (run under the address sanitizer).
TEST_F(FieldParserExecuteTest, NestedDecodersOverEscapedStrings) {
    const std::string decoders =
        "[parser|inner]\nbase_parser=pairs\n%inner%\n"
        "[parser|mid]\nbase_parser=pairs\nfield_decoder={\"k\":\"inner\"}\n%mid%\n"
        "[parser|outer]\nbase_parser=pairs\nfield_decoder={\"m\":\"mid\"}\n%outer%\n";
    const std::string text = R"(m="k=\"v=\\\"42\\\"\"" x=1)";
    struct Case {
        const char* inner;
        const char* mid;
        const char* outer;
        std::vector<std::string> fields;
        FieldMap map;
    };
    const uint16_t rawStart = 3;
    const uint16_t rawLength = 18;
    const Case cases[] = {
        {"field_decoder={\"v\":\"int\"}",
         "",
         "",
         {"m\"k=\"v=\\\"42\\\"\"\"[k=\\\"v=\\\\\\\"42\\\\\\\"\\\"]", "x[1]", "k\"v=\"42\"\"[v=\\\"42\\\"]", "v:42[42]"},
         {{"m", FieldValue(Value("k=\"v=\\\"42\\\"\""), rawStart, rawLength)},
          {"x", FieldValue(Value(), 25, 1)},
          {"k", FieldValue(Value("v=\"42\""), 0, 0)},
          {"v", FieldValue(Value(42), 0, 0)}}},
        {"",
         "",
         "exclude_fields=k",
         {"m\"k=\"v=\\\"42\\\"\"\"[k=\\\"v=\\\\\\\"42\\\\\\\"\\\"]", "x[1]", "v\"42\""},
         {{"m", FieldValue(Value("k=\"v=\\\"42\\\"\""), rawStart, rawLength)},
          {"x", FieldValue(Value(), 25, 1)},
          {"v", FieldValue(Value("42"), 0, 0)}}},
        {"",
         "",
         "exclude_fields=m",
         {"x[1]", "k\"v=\"42\"\"", "v[42]"},
         {{"x", FieldValue(Value(), 25, 1)},
          {"k", FieldValue(Value("v=\"42\""), 0, 0)},
          {"v", FieldValue(Value("42"))}}},
        {"",
         "exclude_fields=k",
         "",
         {"m\"k=\"v=\\\"42\\\"\"\"[k=\\\"v=\\\\\\\"42\\\\\\\"\\\"]", "x[1]", "v\"42\""},
         {{"m", FieldValue(Value("k=\"v=\\\"42\\\"\""), rawStart, rawLength)},
          {"x", FieldValue(Value(), 25, 1)},
          {"v", FieldValue(Value("42"), 0, 0)}}},
        {"exclude_fields=v", "", "exclude_fields=m,k", {"x[1]"}, {{"x", FieldValue(Value(), 25, 1)}}},
    };
    for (const Case& c : cases) {
        std::string manifest = decoders;
        manifest.replace(manifest.find("%inner%"), 7, c.inner);
        manifest.replace(manifest.find("%mid%"), 5, c.mid);
        manifest.replace(manifest.find("%outer%"), 7, c.outer);
        const auto executor = Executor(manifest, L"outer");
        ASSERT_TRUE(executor);
        EXPECT_EQ(Describe(executor->GetParser()->Execute(text, "")), c.fields) << c.inner << c.mid << c.outer;
        EXPECT_EQ(executor->Execute(text), c.map) << c.inner << c.mid << c.outer;
    }
}

// A decoder that returns the decoded field itself, as text inside the field's own string.
TEST_F(FieldParserExecuteTest, ReplacingAStringFieldKeepsItsDecodedTextAlive) {
    const auto executor = Executor("[parser|p]\nbase_parser=pairs\nfield_decoder={\"m\":\"pairs\"}\n", L"p");
    ASSERT_TRUE(executor);
    const std::string text = R"(m="m=\"in side\"")";
    EXPECT_THAT(Describe(executor->GetParser()->Execute(text, "")), ElementsAre("m\"in side\""));
    EXPECT_EQ(executor->Execute(text), (FieldMap{{"m", FieldValue(Value("in side"), 0, 0)}}));
}

TEST_F(FieldParserExecuteTest, DebugWritesTheTraceOfEveryStep) {
    const auto executor = Executor(
        "[parser|inner]\nbase_parser=pairs\ndebug=yes\n"
        "[parser|p]\nbase_parser=pairs\ndebug=yes\nfield_decoder={\"m\":\"inner\"}\nexclude_fields=x,b\n"
        "field_rename={\"a\":\"z\"}\n",
        L"p");
    ASSERT_TRUE(executor);
    LogCapture log;
    executor->GetParser()->Execute("m=\"a=\\\"q\\\" b=\r\n\" x=1 n=5", "");
    EXPECT_THAT(log.Messages(Logger::Trace),
                ElementsAre("Running parser 'p' on input msg \"m=\\\"a=\\\\\"q\\\\\" b=\\r\\n\\\" x=1 n=5\"",
                            "Parser 'p' return the following fields: m=\"a=\\\"q\\\" b=\", x=\"1\", n=\"5\"",
                            "Running parser 'inner' on 'm' value: \"a=\\\"q\\\" b=\"",
                            "Parser 'inner' return the following fields: a=\"q\", b=\"\"",
                            "Field 'b' returned by 'inner' excluded by 'p' parser.",
                            "Field 'x' excluded by 'p' parser.", "Field 'a' renamed to 'z'"));
}

TEST_F(FieldParserExecuteTest, EmptyResultTrace) {
    const auto executor = Executor("[parser|p]\nbase_parser=pairs\ndebug=1\n", L"p");
    ASSERT_TRUE(executor);
    LogCapture log;
    EXPECT_THAT(executor->GetParser()->Execute("nothing", "ctx"), IsEmpty());
    EXPECT_THAT(log.Messages(Logger::Trace),
                ElementsAre("Running parser 'p' on 'ctx' value: \"nothing\"", "Parser 'p' return empty fields list."));
}

TEST_F(FieldParserExecuteTest, TraceShowsTypedValuesBare) {
    const auto executor = Executor(
        "[parser|num]\nbase_parser=int\ndebug=yes\n"
        "[parser|p]\nbase_parser=pairs\nfield_decoder={\"n\":\"num\"}\n",
        L"p");
    ASSERT_TRUE(executor);
    FunctionParser typed([](std::string_view) {
        FieldList fields;
        fields.emplace_back("t", ParsedValue(Value(1.5)));
        return fields;
    });
    const auto debugParser = Configured(typed, {}, true);
    LogCapture log;
    executor->GetParser()->Execute("n=12 n=\"x\\\"\"", "");
    debugParser->Execute("", "");
    EXPECT_THAT(
        log.Messages(Logger::Trace),
        ElementsAre("Running parser 'num' on 'n' value: \"12\"", "Parser 'num' return the following value: \"12\"",
                    "Running parser 'num' on 'n' value: \"x\\\"\"", "Parser 'num' return the following value: \"\"",
                    "Running parser 'p' on input msg \"\"", "Parser 'p' return the following fields: t=1.5"));
}

}  // namespace
