#include "common/parsers/TimestampValueParser.h"

#include "common/parsers/BuiltInParsers.h"
#include "common/utils/StringConv.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PinnedTimestampClock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using ConfigError = BaseParser::ConfigError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testparsers::RegisteredParsersTest;

using Options = testparsers::Options;

std::shared_ptr<TimestampValueParser> Configured(const Options& options) {
    return testparsers::Configured<TimestampValueParser>(options);
}

// Local time is UTC+5:30, and today is 15 June 2016 there.
class TimestampValueParserTest : public ::testing::Test {
protected:
    PinnedTimestampClock _clock{"IST-5:30", "2016-06-15 12:00:00"};
};

TEST_F(TimestampValueParserTest, ReadsWithTheFormatOrDetects) {
    struct Case {
        const char* name;
        Options options;
        const char* text;
        const char* utc;  // nullptr: no value
    };
    const Case cases[] = {
        {"detected, local time", {}, "2015-01-05 10:20:30", "2015-01-05 04:50:30"},
        {"detected with a zone; text after it is ignored", {}, "2015-01-05T10:20:30Z trailing", "2015-01-05 10:20:30"},
        {"detected without a year", {}, "Jun 16 10:00:00", "2016-06-16 04:30:00"},
        {"nothing to detect", {}, "yesterday", nullptr},
        {"a format of blanks detects", {{L"format", L"   "}}, "2015-01-05 10:20:30", "2015-01-05 04:50:30"},
        {"formatted, local time", {{L"format", L" %d.%m.%Y %H:%M "}}, "05.01.2015 10:20", "2015-01-05 04:50:00"},
        {"formatted with a zone",
         {{L"format", L"%d/%b/%Y:%H:%M:%S %z"}},
         "10/Oct/2000:13:55:36 -0700",
         "2000-10-10 20:55:36"},
        {"formatted without a year", {{L"format", L"%m-%d %H:%M"}}, "06-17 10:00", "2015-06-17 04:30:00"},
        {"the text ends before the format", {{L"format", L"%d.%m.%Y %H:%M"}}, "05.01.2015", nullptr},
        {"the format does not match", {{L"format", L"%d.%m.%Y %H:%M"}}, "2015-01-05 10:20", nullptr},
        {"an impossible date", {{L"format", L"%d.%m.%Y %H:%M"}}, "30.02.2015 10:20", nullptr},
    };
    for (const Case& c : cases) {
        const auto parser = Configured(c.options);
        const ParsedValue parsed = parser->Parse(c.text);
        EXPECT_TRUE(parsed.span.empty()) << c.name;
        if (c.utc == nullptr) {
            EXPECT_EQ(parsed.value.GetType(), Value::Empty) << c.name;
        } else {
            ASSERT_EQ(parsed.value.GetType(), Value::Time) << c.name;
            EXPECT_EQ(parsed.value.GetTime(), time_from_string(c.utc)) << c.name;
        }
    }
}

TEST_F(TimestampValueParserTest, WithDebugAFailureShowsTheTextWithAMarkerWhereReadingStopped) {
    LogCapture log;
    const auto parser = Configured({{L"format", L"%d.%m.%Y %H:%M"}, {L"debug", L"yes"}});
    EXPECT_TRUE(parser->Execute("05.01.2015", "time").empty());
    // The marker stands under the end of the ten bytes read, at column 4 + 10 of the second line.
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre("Cannot parse timestamp. \n    05.01.2015\n" + std::string(4 + 10, ' ') +
                            "^----- Received timestamp and the format are inconsistent. Cannot evaluate all "
                            "specifiers mentioned in the format."));

    log.Clear();
    const auto detecting = Configured({{L"debug", L"yes"}});
    EXPECT_TRUE(detecting->Execute("\xC3\xA4 2015", "time").empty());
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre("Cannot parse timestamp. \n    \xC3\xA4 2015\n" + std::string(4, ' ') +
                            "^----- Cannot find date in the timestamp from this position."));

    log.Clear();
    Configured({})->Execute("nothing", "time");
    EXPECT_THAT(log.Messages(Logger::Warning), IsEmpty());
}

TEST(TimestampValueParserConfigTest, FormatsMustNameAWholeInstant) {
    struct Case {
        const char* format;
        const char* head;
        const char* message;
    };
    const Case cases[] = {
        {"%H:%M", "Cannot find month specifier for ", "Cannot parse timestamps with such format."},
        {"%d.%m.%Y %H", "Cannot find minute specifier for ", "Cannot parse timestamps with such format."},
        {"%Q %d", "Invalid timestamp format for ", "Cannot parse timestamps with such format:"},
    };
    for (const Case& c : cases) {
        try {
            Configured({{L"format", utf8_to_wstring(c.format)}});
            ADD_FAILURE() << c.format << " was accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.GetHead(), utf8_to_wstring(c.head)) << c.format;
            EXPECT_EQ(e.GetOption(), L"format") << c.format;
            EXPECT_STREQ(e.what(), c.message) << c.format;
        }
    }
    EXPECT_FALSE(Configured({{L"format", L"%s"}})->AutoDetects());
}

TEST(TimestampValueParserConfigTest, WithoutAFormatValidationNotesTheDetectionAtDebugLevel) {
    LogCapture log(1);
    Configured({{L"format", L" "}});
    Configured({{L"format", L"%F %T"}});
    EXPECT_THAT(log.Messages(Logger::Debug),
                ElementsAre("No format is defined for the timestamp parser. Timestamp format should be detected "
                            "automatically."));
}

TEST(TimestampValueParserConfigTest, ACloneKeepsTheFormatButNotDebugOrName) {
    const auto parser = Configured({{L"format", L"%F %T"}, {L"debug", L"1"}});
    const auto clone = std::dynamic_pointer_cast<TimestampValueParser>(parser->Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetFormat().GetText(), "%Y-%m-%d %H:%M:%S");
    EXPECT_FALSE(clone->AutoDetects());
    EXPECT_FALSE(clone->IsDebug());
    EXPECT_TRUE(clone->GetName().empty());
}

TEST_F(RegisteredParsersTest, AsADecoderTheTimestampParserGivesTheEventItsTime) {
    PinnedTimestampClock clock("UTC", "2016-06-15 12:00:00");
    RegisterBuiltInParsers();
    const auto executor = Executor(
        "[parser|line]\nbase_parser = kvp\nfields = time, user\nfield_decoder = {\"time\":\"stamp\"}\n"
        "field_rename = {\"time\":\"timestamp\"}\n"
        "[parser|stamp]\nbase_parser = timestamp\nformat = %d.%m.%Y-%H:%M\n",
        L"line");
    ASSERT_TRUE(executor);
    EXPECT_EQ(executor->Execute("user=bob time=05.01.2015-10:20"),
              (FieldMap{{"timestamp", FieldValue(Value(time_from_string("2015-01-05 10:20:00")), 0, 0)},
                        {"user", FieldValue(Value(), 5, 3)}}));
    // A time that cannot be read leaves the text, which cannot be the event's time.
    EXPECT_EQ(executor->Execute("user=bob time=5.1.2015"), (FieldMap{{"user", FieldValue(Value(), 5, 3)}}));

    LogCapture log;
    EXPECT_FALSE(ParserManager::CreateParseExecutor(L"stamp", L""));
    EXPECT_THAT(log.Messages(Logger::Error),
                ElementsAre("Parser 'stamp' can be used only within 'field_decoder' option."));
}

}  // namespace
