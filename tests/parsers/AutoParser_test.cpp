#include "common/parsers/AutoParser.h"

#include "common/parsers/BuiltInParsers.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/PinnedTimestampClock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using boost::posix_time::time_from_string;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testparsers::Describe;
using testparsers::RegisteredParsersTest;

// Local time is UTC+5:30 and today is 15 June 2016 there; timestamps show in UTC.
class AutoParserTest : public ::testing::Test {
protected:
    PinnedTimestampClock _clock{"IST-5:30", "2016-06-15 12:00:00"};
    AutoParser _parser;
};

std::string Filler(size_t bytes) { return std::string(bytes, 'x'); }

TEST_F(AutoParserTest, FindsTheTimestampAndReadsPairsAroundIt) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"leading timestamp",
         "2016-03-04 10:11:12 user=bob action=login",
         {"user[bob]", "action[login]", "timestamp:2016-03-04T04:41:12"}},
        {"timestamp after a key",
         "host=web1 time=2016-03-04 10:11:12 status=ok",
         {"host[web1]", "status[ok]", "timestamp:2016-03-04T04:41:12"}},
        {"a bracket is no prefix", "[2016-03-04 10:11:12] a=1", {"a[1]", "timestamp:2016-03-04T04:41:12"}},
        {"syslog priority is no prefix",
         "<13>Mar  4 10:11:12 host app: x=1",
         {"x[1]", "timestamp:2016-03-04T04:41:12"}},
        {"month name at the start", "Mar  4 10:11:12 host app: x=1", {"x[1]", "timestamp:2016-03-04T04:41:12"}},
        {"a long number is passed over", "12345 2016-03-04 10:11:12 x=1", {"x[1]", "timestamp:2016-03-04T04:41:12"}},
        {"a number after a key",
         "id=12345 2016-03-04 10:11:12 x=1",
         {"id[12345]", "x[1]", "timestamp:2016-03-04T04:41:12"}},
        {"the key right before the timestamp loses its equals sign",
         "time=2016-03-04 10:11:12",
         {"timestamp:2016-03-04T04:41:12"}},
        {"a short prefix is not read", "a=2016-03-04 10:11:12 b=2", {"b[2]", "timestamp:2016-03-04T04:41:12"}},
        {"zone and fraction", "2016-03-04T10:11:12.5Z x=1", {"x[1]", "timestamp:2016-03-04T10:11:12.500000"}},
        {"candidates that are no dates are passed over",
         "2016-13-45 10:00:00 a=1 2016-03-04 10:11:12 b=2",
         {"a[1]", "b[2]", "timestamp:2016-03-04T04:41:12"}},
        {"an escaped backslash closes a quoted value",
         R"(2016-03-04 10:11:12 a="x\\" b="y")",
         {R"(a"x\"[x\\])", "b[y]", "timestamp:2016-03-04T04:41:12"}},
        {"no timestamp", "user=bob action=login", {"user[bob]", "action[login]"}},
        {"no pairs", "2016-03-04 10:11:12 nothing to see", {"timestamp:2016-03-04T04:41:12"}},
        {"nothing at all", "just some words, no date", {}},
        {"empty line", "", {}},
        {"a date in the last 14 bytes is not tried", "a=1 b=2 word Jan 5 10:11:12", {"a[1]", "b[2]"}},
        {"a date just inside the window",
         Filler(194) + " 2016-03-04 10:11:12 a=1",
         {"a[1]", "timestamp:2016-03-04T04:41:12"}},
        {"a date cut by the window", Filler(195) + " 2016-03-04 10:11:12 a=1", {"a[1]"}},
        {"a date after the window", Filler(220) + " 2016-03-04 10:11:12 a=1", {"a[1]"}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(Describe(_parser.Parse(c.line)), ElementsAreArray(c.fields)) << c.name;
    }
}

TEST_F(AutoParserTest, TheTimestampTakesTheYearThatIsAtMostOneDayAhead) {
    _clock.SetLocalNow("2016-01-01 00:30:00");
    EXPECT_THAT(Describe(_parser.Parse("Dec 31 23:59:59 a=1")),
                ElementsAreArray({"a[1]", "timestamp:2015-12-31T18:29:59"}));
    EXPECT_THAT(Describe(_parser.Parse("Jan  2 23:59:59 a=1")),
                ElementsAreArray({"a[1]", "timestamp:2016-01-02T18:29:59"}));
    EXPECT_THAT(Describe(_parser.Parse("Jan  3 00:00:00 a=1")),
                ElementsAreArray({"a[1]", "timestamp:2015-01-02T18:30:00"}));
}

TEST_F(AutoParserTest, FindTimestampCoversExactlyTheTimestampText) {
    const std::string line = "level=info [05/Jan/2015:10:20:30 -0500] GET /";
    std::string_view found = line;
    EXPECT_EQ(_parser.FindTimestamp(found), time_from_string("2015-01-05 15:20:30"));
    EXPECT_EQ(found.data(), line.data() + 12);
    EXPECT_EQ(found, "05/Jan/2015:10:20:30 -0500");
}

TEST(AutoParserCandidateTest, OnlyPlausibleStartsReachTheDetector) {
    struct Case {
        const char* text;
        bool candidate;
        size_t skipped;  // bytes the view moved forward
    };
    const Case cases[] = {
        {"2016-03-04 10:11:12", true, 0}, {"1999/03/04 10:11:12", true, 0}, {"2116-03-04 10:11:12", false, 0},
        {"05/Jan/2016:10:11", true, 0},   {"5 Jan 2016 10:11:1", true, 0},  {"0 Jan 2016 10:11:1", false, 0},
        {"123 Jan 2016 10:11", false, 0}, {"12345 2016-03-04 1", false, 5}, {"123456 2016-03-04 ", false, 5},
        {"10:11:12 2016-03-0", false, 2}, {"1x2016-03-04 10:11", false, 1}, {"Mar  4 10:11:12 ho", true, 0},
        {"tHU Mar  4 10:11:1", true, 0},  {"Mad  4 10:11:12 ho", false, 0}, {"Jun", true, 0},
    };
    for (const Case& c : cases) {
        std::string_view view = c.text;
        EXPECT_EQ(AutoParser::CouldStartDate(view), c.candidate) << c.text;
        EXPECT_EQ(view.data() - c.text, static_cast<std::ptrdiff_t>(c.skipped)) << c.text;
    }
    for (const char* name :
         {"jan", "FEB", "Sep", "oct", "NoV", "dec", "sun", "Mon", "tue", "WED", "thu", "fri", "sat"}) {
        EXPECT_TRUE(AutoParser::IsMonthOrWeekdayName(name)) << name;
    }
    for (const char* other : {"jun1", "ja", "jam", "j@n", "*an", "se\xF0"}) {
        EXPECT_EQ(AutoParser::IsMonthOrWeekdayName(other), std::string(other) == "jun1") << other;
    }
}

TEST_F(AutoParserTest, ACloneOutlivesItsOriginal) {
    std::shared_ptr<BaseParser> clone;
    {
        const auto original = std::make_shared<AutoParser>();
        clone = original->Clone();
    }
    EXPECT_THAT(Describe(clone->Execute("2016-03-04 10:11:12 a=1 b=\"x y\"", "")),
                ElementsAreArray({"a[1]", "b[x y]", "timestamp:2016-03-04T04:41:12"}));
}

TEST_F(RegisteredParsersTest, TheAutomaticParserGivesTheEventItsTimeAndTextPositions) {
    PinnedTimestampClock clock("UTC", "2016-06-15 12:00:00");
    RegisterBuiltInParsers();
    const auto executor = ParserManager::CreateParseExecutor(L"auto", L"");
    ASSERT_TRUE(executor);
    EXPECT_EQ(executor->Execute("2016-03-04 10:11:12 user=bob msg=\" hi \" empty="),
              (FieldMap{{"empty", FieldValue(Value(std::string()))},
                        {"msg", FieldValue(Value(), 35, 2)},
                        {"timestamp", FieldValue(Value(time_from_string("2016-03-04 10:11:12")), 0, 0)},
                        {"user", FieldValue(Value(), 25, 3)}}));
}

}  // namespace
