#include "common/parsers/ParseExecutor.h"

#include "tests/parsers/TestParsers.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testparsers::FakeConfigurator;
using testparsers::FunctionParser;

const std::string kMessage = "alpha=1 beta=two 2020-01-02 03:04:05";
const std::string kElsewhere = "decoded";

ParseExecutor MakeExecutor(FunctionParser::Function function, bool debug) {
    auto parser = std::make_shared<FunctionParser>(std::move(function));
    parser->SetName(L"root");
    FakeConfigurator configurator;
    configurator.options[L"debug"] = debug ? L"yes" : L"no";
    parser->Configure(configurator);
    return ParseExecutor(parser);
}

// The fields a parser returns for kMessage, built from the view it is given.
FieldList SampleFields(std::string_view text) {
    FieldList fields;
    fields.emplace_back("alpha", text.substr(6, 1));                                 // plain text
    fields.emplace_back("number", ParsedValue(Value(1), text.substr(6, 1)));         // typed, with span
    fields.emplace_back("typed", ParsedValue(Value(2.5)));                           // typed, no span
    fields.emplace_back("decoded", std::string_view(kElsewhere).substr(0, 3));       // text outside
    fields.emplace_back("empty_here", text.substr(8, 0));                            // empty, in the text
    fields.emplace_back("empty_end", text.substr(text.size(), 0));                   // empty, at the end
    fields.emplace_back("empty_nowhere", ParsedValue(Value(), std::string_view()));  // empty, no place
    fields.emplace_back("timestamp", ParsedValue(Value(time_from_string("2020-01-02 03:04:05")), text.substr(17, 19)));
    fields.emplace_back("alpha", text.substr(8, 4));  // a repeated name: the first wins
    return fields;
}

TEST(ParseExecutorTest, TurnsFieldsIntoPositionsOrValues) {
    const ParseExecutor executor = MakeExecutor(SampleFields, false);
    const FieldMap expected = {
        {"alpha", FieldValue(Value(), 6, 1)},
        {"number", FieldValue(Value(1), 6, 1)},
        {"typed", FieldValue(Value(2.5), 0, 0)},
        {"decoded", FieldValue(Value("dec"))},
        {"empty_here", FieldValue(Value(""), 8, 0)},
        {"empty_end", FieldValue(Value(""), static_cast<uint16_t>(kMessage.size()), 0)},
        {"empty_nowhere", FieldValue(Value(""))},
        {"timestamp", FieldValue(Value(time_from_string("2020-01-02 03:04:05")), 17, 19)},
    };
    LogCapture log;
    EXPECT_EQ(executor.Execute(kMessage), expected);
    EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST(ParseExecutorTest, EmptyResultsAndNoParserGiveAnEmptyMap) {
    EXPECT_THAT(MakeExecutor([](std::string_view) { return FieldList(); }, true).Execute(kMessage), IsEmpty());
    EXPECT_THAT(ParseExecutor(nullptr).Execute(kMessage), IsEmpty());
}

// Defaults fill in only the names the entry left out, as merging them afterwards would: with
// fields, without any, with no parser and when the parser fails.
TEST(ParseExecutorTest, DefaultsJoinWhereTheEntryGaveNoFieldOfTheirName) {
    const auto defaults = [] {
        return FieldMap{{"alpha", FieldValue(Value("collector"))},
                        {"filepath", FieldValue(Value("logs/a.log"))},
                        {"timestamp", FieldValue(Value(time_from_string("2001-01-01 00:00:00")))}};
    };
    struct Case {
        const char* name;
        ParseExecutor executor;
    };
    const Case cases[] = {
        {"sample fields", MakeExecutor(SampleFields, false)},
        {"no fields", MakeExecutor([](std::string_view) { return FieldList(); }, false)},
        {"no parser", ParseExecutor(nullptr)},
        {"failing parser",
         MakeExecutor([](std::string_view) -> FieldList { throw std::runtime_error("boom"); }, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldMap expected = c.executor.Execute(kMessage);
        MergeFields(expected, defaults(), false);
        EXPECT_EQ(c.executor.Execute(kMessage, defaults()), expected);
    }
}

// Any mix of names, repeated, sharing their first eight bytes, with bytes above 0x7F or NUL, and
// any number of them (beyond what lives on the stack too): the map holds the earliest of each
// name, as inserting the entry's fields and then the defaults one by one would.
TEST(ParseExecutorTest, TheEarliestOfEqualNamesStaysForAnyMixOfNames) {
    static const std::string kNames[] = {"a",
                                         "ab",
                                         "b",
                                         "level",
                                         "levels",
                                         "x y",
                                         "z",
                                         "timestam",
                                         "timestamp_a",
                                         "timestamp_b",
                                         "filepat",
                                         "filepau",
                                         "\xc3\xa9t\xc3\xa9",
                                         "\xff",
                                         std::string("a\0", 2),
                                         std::string("ab\0\0\0\0\0\0\0", 9)};
    std::mt19937 random(7);
    for (const size_t count : {0u, 1u, 2u, 5u, 17u, 47u, 48u, 49u, 200u}) {
        for (int round = 0; round < 10; ++round) {
            std::vector<std::pair<std::string, std::string>> parsed;
            for (size_t i = 0; i < count; ++i) {
                parsed.emplace_back(kNames[random() % std::size(kNames)],
                                    std::to_string(round) + "." + std::to_string(i));
            }
            FieldMap defaults;
            for (size_t i = 0; i < 4; ++i) {
                defaults.try_emplace(kNames[random() % std::size(kNames)], FieldValue(Value("default")));
            }
            FieldMap expected;
            for (const auto& [name, value] : parsed) expected.try_emplace(name, FieldValue(Value(value), 0, 0));
            for (const auto& field : defaults) expected.insert(field);

            const ParseExecutor executor = MakeExecutor(
                [&parsed](std::string_view) {
                    FieldList fields;
                    for (const auto& [name, value] : parsed) fields.emplace_back(name, ParsedValue(Value(value)));
                    return fields;
                },
                false);
            EXPECT_EQ(executor.Execute(kMessage, std::move(defaults)), expected) << count << " fields, round " << round;
        }
    }
}

TEST(ParseExecutorTest, UnusableFieldsAreDroppedAndTracedWithDebug) {
    const auto unusable = [](std::string_view text) {
        FieldList fields;
        fields.emplace_back("", text.substr(0, 5));
        fields.emplace_back("timestamp", ParsedValue(Value("2020-01-02")));
        fields.emplace_back("timestamp", ParsedValue(Value(17)));
        fields.emplace_back("timestamp", ParsedValue(Value(ptime())));
        fields.emplace_back("timestamp", text.substr(17, 10));
        fields.emplace_back("kept", text.substr(0, 5));
        return fields;
    };
    for (bool debug : {false, true}) {
        LogCapture log;
        EXPECT_EQ(MakeExecutor(unusable, debug).Execute(kMessage), (FieldMap{{"kept", FieldValue(Value(), 0, 5)}}));
        if (!debug) {
            EXPECT_THAT(log.Messages(), IsEmpty());
            continue;
        }
        const auto traces = log.Messages(Logger::Trace);
        ASSERT_GE(traces.size(), 2u);  // the parser's own input and result come first
        EXPECT_THAT(
            std::vector<std::string>(traces.begin() + 2, traces.end()),
            ElementsAre(
                "Field without name returned by parser 'root'. Ignoring the field.",
                "Field 'timestamp' returned by parser 'root' has a string type instead of time type. Ignoring the "
                "field.",
                "Field 'timestamp' returned by parser 'root' has a integer type instead of time type. Ignoring the "
                "field.",
                "Field 'timestamp' returned by parser 'root is not a date-time. Ignoring the field.",
                "Field 'timestamp' returned by parser 'root' has a string type instead of time type. Ignoring the "
                "field. To set the event time-stamp by the parsed 'timestamp' field value, please use "
                "'field_decoder' option in the parser section to explicitly specify the field decoding by "
                "'timestamp' parser. ex. field_decoder = {\"timestamp\":\"timestamp\"}"));
    }
}

TEST(ParseExecutorTest, ParserFailuresNeverReachTheCaller) {
    const auto failing = [](std::string_view) -> FieldList { throw std::runtime_error("boom"); };
    {
        LogCapture log(0);
        EXPECT_THAT(MakeExecutor(failing, true).Execute(kMessage), IsEmpty());
        EXPECT_THAT(log.Messages(), ElementsAre("Running parser 'root' on input msg \"" + kMessage + "\""));
    }
    LogCapture log(1);
    EXPECT_THAT(MakeExecutor(failing, false).Execute(kMessage), IsEmpty());
    EXPECT_THAT(log.Messages(Logger::Debug), ElementsAre("Parser execute throw exception: boom"));
}

}  // namespace
