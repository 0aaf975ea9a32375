#include "common/core/EventAssembler.h"

#include "common/flatlog/FLogEvent.h"
#include "common/utils/ExprParser.h"
#include "tests/parsers/TestParsers.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

using boost::posix_time::ptime;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const ptime kCollectorTime(boost::gregorian::date(2020, 1, 2), boost::posix_time::hours(3));
const ptime kParsedTime(boost::gregorian::date(2019, 5, 6), boost::posix_time::hours(7));

ExprNodePtr Filter(const std::wstring& text) {
    if (text.empty()) return nullptr;
    ExprParser parser;
    std::wistringstream stream(text);
    return parser.Parse(stream);
}

std::unique_ptr<ParseExecutor> Parser(testparsers::FunctionParser::Function function) {
    return std::make_unique<ParseExecutor>(std::make_shared<testparsers::FunctionParser>(std::move(function)));
}

// Each field as name=kind:text; a field standing for a slice of the event text as
// name=slice:text.
std::vector<std::string> Describe(const Event& event) {
    std::vector<std::string> lines;
    for (const auto& [name, field] : event.fields) {
        if (field.value.GetType() == Value::Empty && field.length != 0) {
            lines.push_back(name + "=slice:" + event.text.substr(field.start, field.length));
        } else {
            lines.push_back(name + "=" + field.value.GetTypeName() + ":" + field.value.ToString());
        }
    }
    return lines;
}

TEST(EventAssembler, CreateFLogEventKeepsExactlyTheCollectorFields) {
    EventAssembler assembler({}, {}, nullptr, nullptr, nullptr);
    const std::shared_ptr<Event> event =
        CreateFLogEvent(L"caf\u00e9 entry", "logs/app.log", "host-1", kCollectorTime, assembler);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->GetType(), EventTypeId::FLogEvent);
    EXPECT_EQ(event->text, "caf\xC3\xA9 entry");
    EXPECT_THAT(Describe(*event), ElementsAre("filepath=string:logs/app.log", "hostname=string:host-1",
                                              "timestamp=time:2020-01-02T03:00:00Z"));
    for (const auto& field : event->fields) EXPECT_FALSE(field.second.HasSlice()) << field.first;
}

// Collector fields < parsed fields < tags; exclusions remove any of them. The filters see the
// parsed values, the fields about to be excluded and the text, but not the tags.
TEST(EventAssembler, PrecedenceAndWhatTheFiltersSee) {
    auto parser = Parser([](std::string_view text) {
        FieldList fields;
        fields.emplace_back("timestamp", ParsedValue(Value(kParsedTime)));
        fields.emplace_back("hostname", ParsedValue(Value("parsed-host")));
        fields.emplace_back("level", text.substr(0, 4));
        fields.emplace_back("word", text.substr(9, 4));
        fields.emplace_back("code", ParsedValue(Value(5)));
        fields.emplace_back("gone", ParsedValue(Value("x")));
        return fields;
    });
    const ExprNodePtr whitelist = Filter(
        L"level == \"info\" and code == 5 and gone == \"x\" and filepath == \"f.log\" and "
        L"hostname == \"parsed-host\" and \"2020\" > timestamp and text == \"info and more\"");
    EventAssembler assembler({{"level", Value("tagged")}, {"app", Value(7u)}}, {"gone", "filepath", "absent"},
                             std::move(parser), whitelist, nullptr);

    const std::shared_ptr<Event> event = CreateFLogEvent(L"info and more", "f.log", "host", kCollectorTime, assembler);
    ASSERT_TRUE(event);
    EXPECT_THAT(Describe(*event),
                ElementsAre("app=unsigned:7", "code=integer:5", "hostname=string:parsed-host", "level=string:tagged",
                            "timestamp=time:2019-05-06T07:00:00Z", "word=slice:more"));
    const FieldValue& tag = event->fields.at("level");
    EXPECT_FALSE(tag.HasSlice());
    EXPECT_EQ(tag.length, 0);
}

TEST(EventAssembler, FiltersDoNotSeeTags) {
    const TagList tags = {{"app", Value(1)}};
    EventAssembler whitelisted(tags, {}, nullptr, Filter(L"app == 1"), nullptr);
    EXPECT_FALSE(CreateFLogEvent(L"entry", "f", "h", kCollectorTime, whitelisted));

    EventAssembler blacklisted(tags, {}, nullptr, nullptr, Filter(L"app == 1"));
    const std::shared_ptr<Event> event = CreateFLogEvent(L"entry", "f", "h", kCollectorTime, blacklisted);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->fields.at("app").value, Value(1));

    // With a parser the tags have their places among the fields before the filters run; an
    // unknown name is an evaluation error, which drops the event at a white list.
    const auto words = [](std::string_view text) {
        FieldList fields;
        fields.emplace_back("word", text.substr(0, 5));
        return fields;
    };
    EventAssembler parsed({{"app", Value(1)}, {"zone", Value("z")}}, {}, Parser(words), Filter(L"app == app"), nullptr);
    EXPECT_FALSE(CreateFLogEvent(L"entry", "f", "h", kCollectorTime, parsed));
    EventAssembler parsedAndKept({{"app", Value(1)}, {"word", Value("tag")}}, {}, Parser(words),
                                 Filter(L"word == \"entry\""), nullptr);
    const std::shared_ptr<Event> kept = CreateFLogEvent(L"entry", "f", "h", kCollectorTime, parsedAndKept);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->fields.at("app").value, Value(1));
    EXPECT_EQ(kept->fields.at("word").value, Value("tag"));
    for (const auto& field : kept->fields) EXPECT_FALSE(field.second.IsPlaceholder()) << field.first;
}

struct FilterCase {
    const char* name;
    std::wstring whitelist;
    std::wstring blacklist;
    bool kept;
    std::vector<std::string> log;  // at debug level 2
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, KeepsOrDrops) {
    const FilterCase& c = GetParam();
    LogCapture log(2);
    EventAssembler assembler({}, {}, nullptr, Filter(c.whitelist), Filter(c.blacklist));
    FieldMap fields = {
        {"zero_text", FieldValue(Value("0"))}, {"u0", FieldValue(Value(0u))}, {"d0", FieldValue(Value(0.0))},
        {"i0", FieldValue(Value(0))},          {"e", FieldValue(Value())},    {"one", FieldValue(Value(1))}};
    std::shared_ptr<Event> event = std::make_shared<FLogEvent>();
    const Event* const original = event.get();

    EXPECT_EQ(assembler.AssembleEvent("0", std::move(fields), event), c.kept);
    EXPECT_EQ(event.get(), c.kept ? original : nullptr);
    EXPECT_EQ(log.Messages(), c.log);
}

const char kWhiteThrows[] = "White list expression evaluation throws exception: undefined identifier missing";
const char kBlackThrows[] = "Black list expression evaluation throws exception: undefined identifier missing";

INSTANTIATE_TEST_SUITE_P(
    Truth, FilterTable,
    ::testing::Values(
        FilterCase{"NoFilters", L"", L"", true, {}}, FilterCase{"WhiteOne", L"1", L"", true, {}},
        FilterCase{"WhiteZero", L"0", L"", false, {}}, FilterCase{"WhiteTextOfDigitZero", L"text", L"", true, {}},
        FilterCase{"WhiteFieldTextZero", L"zero_text", L"", true, {}},
        FilterCase{"WhiteUnsignedZero", L"u0", L"", true, {}}, FilterCase{"WhiteDoubleZero", L"d0", L"", true, {}},
        FilterCase{"WhiteSignedZero", L"i0", L"", false, {}}, FilterCase{"WhiteEmptyValue", L"e", L"", false, {}},
        FilterCase{"WhiteThrows", L"missing == 1", L"", false, {kWhiteThrows}},
        FilterCase{"WhiteConversionThrows",
                   L"not d0",
                   L"",
                   false,
                   {"White list expression evaluation throws exception: Cannot convert a value of type "
                    "'double' to a boolean value"}},
        FilterCase{"BlackOne", L"", L"one", false, {}}, FilterCase{"BlackZero", L"", L"i0", true, {}},
        FilterCase{"BlackText", L"", L"text", false, {}}, FilterCase{"BlackEmptyValue", L"", L"e", true, {}},
        FilterCase{"BlackThrows", L"", L"missing", true, {kBlackThrows}}, FilterCase{"BothTrue", L"1", L"1", false, {}},
        FilterCase{"WhiteDropsBeforeBlackRuns", L"0", L"missing", false, {}},
        FilterCase{"WhiteKeepsBlackThrows", L"one", L"missing", true, {kBlackThrows}}));

TEST(EventAssembler, EvaluationErrorsAreLoggedOnlyAtDebugLevelTwo) {
    LogCapture log(1);
    EventAssembler assembler({}, {}, nullptr, Filter(L"missing"), Filter(L"missing"));
    EXPECT_FALSE(CreateFLogEvent(L"entry", "f", "h", kCollectorTime, assembler));
    EventAssembler blackOnly({}, {}, nullptr, nullptr, Filter(L"missing"));
    EXPECT_TRUE(CreateFLogEvent(L"entry", "f", "h", kCollectorTime, blackOnly));
    EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST(EventAssembler, ContextReadsFieldsSlicesAndText) {
    std::shared_ptr<Event> event = std::make_shared<FLogEvent>();
    event->text = "hello world";
    EventAssembler::Context context({{"slice", FieldValue(Value(), 6, 5)},
                                     {"empty", FieldValue(Value())},
                                     {"number", FieldValue(Value(3))},
                                     {"typed", FieldValue(Value("own"), 0, 5)},
                                     {"beyond", FieldValue(Value(), 20, 3)},
                                     {"tail", FieldValue(Value(), 6, 50)}},
                                    event);
    struct Case {
        const char* name;
        bool found;
        Value value;
    };
    const Case cases[] = {
        {"slice", true, Value("world")},      {"empty", true, Value()},    {"number", true, Value(3)},
        {"typed", true, Value("own")},        {"beyond", true, Value("")}, {"tail", true, Value("world")},
        {"text", true, Value("hello world")}, {"Text", false, Value()},    {"missing", false, Value()},
    };
    for (const Case& c : cases) {
        bool found = !c.found;
        EXPECT_EQ(context.GetVariable(c.name, found), c.value) << c.name;
        EXPECT_EQ(found, c.found) << c.name;
    }
    bool found = true;
    EXPECT_EQ(context.GetIndexedVariable(0, found), Value());
    EXPECT_FALSE(found);

    // A field named "text" is read like any other field.
    context.fields.emplace("text", FieldValue(Value("field")));
    EXPECT_EQ(context.GetVariable("text", found), Value("field"));
}

TEST(EventAssembler, EmptyTextIsNotParsed) {
    LogCapture log(1);
    int calls = 0;
    EventAssembler assembler({}, {}, Parser([&](std::string_view) {
                                 ++calls;
                                 return FieldList();
                             }),
                             nullptr, nullptr);
    const std::shared_ptr<Event> event = CreateFLogEvent(L"", "f", "h", kCollectorTime, assembler);
    ASSERT_TRUE(event);
    EXPECT_EQ(calls, 0);
    EXPECT_THAT(log.Messages(),
                ElementsAre("Collector doesn't provide message text. Will not execute parser for this event."));
    EXPECT_THAT(Describe(*event),
                ElementsAre("filepath=string:f", "hostname=string:h", "timestamp=time:2020-01-02T03:00:00Z"));
}

TEST(EventAssembler, NothingParsedKeepsTheCollectorFields) {
    int calls = 0;
    EventAssembler assembler({}, {}, Parser([&](std::string_view) {
                                 ++calls;
                                 return FieldList();
                             }),
                             Filter(L"filepath == \"f\""), nullptr);
    const std::shared_ptr<Event> event = CreateFLogEvent(L"entry", "f", "h", kCollectorTime, assembler);
    ASSERT_TRUE(event);
    EXPECT_EQ(calls, 1);
    EXPECT_THAT(Describe(*event),
                ElementsAre("filepath=string:f", "hostname=string:h", "timestamp=time:2020-01-02T03:00:00Z"));
}

}  // namespace
