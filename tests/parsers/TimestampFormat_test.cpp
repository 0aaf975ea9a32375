#include "common/parsers/TimestampFormat.h"

#include "common/parsers/BaseParser.h"
#include "tests/support/PinnedTimestampClock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using ConfigError = BaseParser::ConfigError;

// The parts as one comparable line: "Y-M-D h:m:s.ffffff zone", the zone being "local" or the
// offset in minutes; unset parts show their start values.
std::string Describe(const DateParts& date, const TimeParts& time) {
    char text[96];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%06d ", date.year, date.month, date.day, time.hour,
                  time.minute, time.second, time.fraction);
    return text + (time.zoneIsLocal ? std::string("local") : std::to_string(time.zoneOffset));
}

TEST(TimestampFormatTest, CompilingExpandsShortcutsButNeverAnEscapedPercent) {
    struct Case {
        const char* format;
        const char* expanded;
    };
    const Case cases[] = {
        {"%T", "%H:%M:%S"},           {"%D", "%m/%d/%y"},     {"%F %R", "%Y-%m-%d %H:%M"},
        {"%h%n%t", "%b\n\t"},         {"%%T", "%%T"},         {"%%%T", "%%%H:%M:%S"},
        {"100%%%n%%D", "100%%\n%%D"}, {"%T%%", "%H:%M:%S%%"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TimestampFormat(c.format).GetText(), c.expanded) << c.format;

    // The escaped percent stays a literal percent sign followed by a literal T.
    DateParts date;
    TimeParts time;
    std::string_view text = "%T";
    EXPECT_TRUE(TimestampFormat("%%T").Match(text, date, time));
    EXPECT_TRUE(text.empty());
}

TEST(TimestampFormatTest, CompilingRefusesAnUnsupportedOrMissingSpecifierWithAMarkedHint) {
    struct Case {
        const char* format;
        int position;  // in characters of the shown format
        std::wstring hint;
    };
    const Case cases[] = {
        {"%Q", 1, L"Format specifier 'Q' is not supported."},
        {"%Y%", 3, L"Timestamp format specifier was expected after '%' character."},
        {"%", 1, L"Timestamp format specifier was expected after '%' character."},
        {"%Y-%m-%d %k", 10, L"Format specifier 'k' is not supported."},
        {"\xC3\xA9t\xC3\xA9 %\xC3\xA4", 5, L"Format specifier '\u00e4' is not supported."},
        {"%%%", 3, L"Timestamp format specifier was expected after '%' character."},
    };
    for (const Case& c : cases) {
        try {
            TimestampFormat format(c.format);
            ADD_FAILURE() << c.format;
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.GetHead(), L"Invalid timestamp format for ") << c.format;
            EXPECT_EQ(e.GetOption(), L"format");
            EXPECT_STREQ(e.what(), "Cannot parse timestamps with such format:");
            EXPECT_EQ(e.GetPosition(), c.position) << c.format;
            EXPECT_EQ(e.GetHint(), c.hint) << c.format;
            EXPECT_FALSE(e.GetText().empty());
        }
    }
}

TEST(TimestampFormatTest, RequiredPartsNameTheFirstMissingOne) {
    struct Case {
        const char* format;
        const wchar_t* head;  // nullptr: complete
    };
    const Case cases[] = {
        {"%Y-%m-%d %H:%M", nullptr},
        {"%s", nullptr},
        {"%b %e %I:%M %p", nullptr},
        {"%B %d %T", nullptr},
        {"%D %R", nullptr},
        {"%Y-%m-%d %H", L"Cannot find minute specifier for "},
        {"%H:%M", L"Cannot find month specifier for "},
        {"%m %H:%M", L"Cannot find day number specifier for "},
        {"%m-%d", L"Cannot find hour specifier for "},
        {"%m-%d %M", L"Cannot find hour specifier for "},
        // An escaped percent sign before a letter is text, not a specifier.
        {"%Y-%%m-%d %H:%M", L"Cannot find month specifier for "},
        {"%m-%d %%H:%M", L"Cannot find hour specifier for "},
    };
    for (const Case& c : cases) {
        const TimestampFormat format(c.format);
        if (c.head == nullptr) {
            EXPECT_NO_THROW(format.CheckRequiredParts()) << c.format;
            continue;
        }
        try {
            format.CheckRequiredParts();
            ADD_FAILURE() << c.format;
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.GetHead(), c.head) << c.format;
            EXPECT_EQ(e.GetOption(), L"format");
            EXPECT_STREQ(e.what(), "Cannot parse timestamps with such format.");
        }
    }
}

struct MatchCase {
    const char* name;
    const char* format;
    const char* input;
    const char* parts;            // Describe() after a match, or nullptr when it fails
    const char* rest = nullptr;   // what is left of the input after a match
    const char* error = nullptr;  // the message of a failed match
    int position = -1;            // its index into the expanded format
};

const char* const kInconsistent =
    "Received timestamp and the format are inconsistent. Cannot evaluate all specifiers mentioned in the format.";

const MatchCase kMatchCases[] = {
    {"clf", "%d/%b/%Y:%H:%M:%S %z", "10/Oct/2000:13:55:36 -0700 x", "2000-10-10 13:55:36.000000 -420", " x"},
    {"expanded %D", "%D", "01/31/15", "2015-01-31 -1:-1:00.000000 local", ""},
    {"empty format", "", "abc", "-1-00-00 -1:-1:00.000000 local", "abc"},
    {"short match leaves text", "%H:%M", "10:20:30", "-1-00-00 10:20:00.000000 local", ":30"},
    {"input runs out", "%H:%M:%S", "10:20", nullptr, nullptr, kInconsistent, 5},
    {"literal mismatch", "%H:%M", "10-20", nullptr, nullptr, "':' was expected but '-' encountered instead.", 2},
    {"percent", "%%%H", "%7", "-1-00-00 07:-1:00.000000 local", ""},
    {"percent missing", "%%", "x", nullptr, nullptr, "Timestamp is not consistent with format: '%' is expected.", 1},

    {"month needs two digits", "%m", "5/", nullptr, nullptr, "Unable to find month number in the timestamp.", 1},
    {"month 13", "%m", "13", nullptr, nullptr, "Invalid month number '13' detected in the timestamp.", 1},
    {"day one digit", "%d", "5/", "-1-00-05 -1:-1:00.000000 local", "/"},
    {"day after blank", "%d", " 5", "-1-00-05 -1:-1:00.000000 local", ""},
    {"one digit after blank", "%d", " 15", "-1-00-01 -1:-1:00.000000 local", "5"},
    {"day 32", "%d", "32", nullptr, nullptr, "Invalid day number '32' detected in the timestamp.", 1},
    {"day 0", "%e", "0", nullptr, nullptr, "Invalid day number '0' detected in the timestamp.", 1},
    {"no day", "%d", "x", nullptr, nullptr, "Unable to find day number in the timestamp.", 1},
    {"hour 24", "%H", "24", nullptr, nullptr, "Invalid value for hour '24' detected in the timestamp.", 1},
    {"no hour", "%H", " x", nullptr, nullptr, "Unable to find hour in the timestamp.", 1},
    {"%I takes 13", "%I", "13", "-1-00-00 13:-1:00.000000 local", ""},
    {"minutes 60", "%M", "60", nullptr, nullptr, "Invalid value for minutes '60' detected in the timestamp.", 1},
    {"minutes one digit", "%M", "6:", nullptr, nullptr, "Unable to find minutes in the timestamp.", 1},
    {"seconds 60", "%S", "60", nullptr, nullptr, "Invalid value for seconds '60' detected in the log.", 1},
    {"seconds one digit", "%S", "6", nullptr, nullptr, "Unable to find seconds in the timestamp", 1},

    {"12 AM", "%I:%M %p", "12:30 AM", "-1-00-00 00:30:00.000000 local", ""},
    {"12 PM", "%I:%M %p", "12:30 PM", "-1-00-00 12:30:00.000000 local", ""},
    {"1 pm", "%I:%M %p", "01:30 pm", "-1-00-00 13:30:00.000000 local", ""},
    {"11 am", "%I:%M %p", "11:30 am", "-1-00-00 11:30:00.000000 local", ""},
    {"13 PM stays", "%I:%M %p", "13:30 PM", "-1-00-00 13:30:00.000000 local", ""},
    {"mixed case designator", "%I:%M %p", "12:30 Pm", nullptr, nullptr, "Failed to retrieve time designation.", 7},
    {"one letter left", "%I:%M %p", "12:30 P", nullptr, nullptr, "Failed to retrieve time designation.", 7},

    {"year 2036", "%Y", "2036", "2036-00-00 -1:-1:00.000000 local", ""},
    {"year 2037", "%Y", "2037", nullptr, nullptr, "Invalid year '2037' is detected in the timestamp.", 1},
    {"year 1969", "%Y", "1969", nullptr, nullptr, "Invalid year '1969' is detected in the timestamp.", 1},
    {"three-digit year", "%Y", "203-", nullptr, nullptr, "Unable to find year in the timestamp.", 1},
    {"short year 70", "%y", "70", "1970-00-00 -1:-1:00.000000 local", ""},
    {"short year 36", "%y", "36", "2036-00-00 -1:-1:00.000000 local", ""},
    {"short year 69", "%y", "69", nullptr, nullptr, "Invalid year '2069' is detected in the timestamp.", 1},
    {"short year digit", "%y", "7x", nullptr, nullptr, "Non digital value detected in the timestamp for the year.", 1},

    {"weekday and month names", "%a %b", "MON jAn", "-1-01-00 -1:-1:00.000000 local", ""},
    {"weekday too short", "%a", "Mo", nullptr, nullptr, "Unknown weekday name detected in the timestamp.", 1},
    {"full weekday", "%A", "Wednesday,", "-1-00-00 -1:-1:00.000000 local", ","},
    {"abbreviated for full", "%A", "Wed 1", nullptr, nullptr, "Unknown weekday name detected in the timestamp.", 1},
    {"full month", "%B %d", "September 1", "-1-09-01 -1:-1:00.000000 local", ""},
    {"full may", "%B", "MAY", "-1-05-00 -1:-1:00.000000 local", ""},
    {"bad full month", "%B", "Sept", nullptr, nullptr, "Unexpected month name detected in the timestamp.", 1},
    {"bad month", "%b", "Foo", nullptr, nullptr, "Unexpected month name detected in the timestamp.", 1},
    {"ignored numbers", "%C %g %G %j %u %U %V %w %W", "20 15 2015 005 1 01 02 0 01", "-1-00-00 -1:-1:00.000000 local",
     ""},
    {"ignored number short", "%j", "12x", nullptr, nullptr,
     "Non digital value detected in the timestamp for the specifier 'j'.", 1},

    {"fraction seven digits", "%f", ".1234567 x", "-1-00-00 -1:-1:00.123456 local", " x"},
    {"fraction half", "%f", ".5", "-1-00-00 -1:-1:00.500000 local", ""},
    {"fraction comma", "%f", ",25", "-1-00-00 -1:-1:00.250000 local", ""},
    {"fraction no digit", "%f", ".", nullptr, nullptr, "Failed to retrieve fractional seconds.", 1},
    {"fraction no dot", "%f", "5", nullptr, nullptr,
     "Dot or comma character is expected before fraction in the timestamp.", 1},

    {"epoch", "%s", "0", "1970-01-01 00:00:00.000000 0", ""},
    {"one minute", "%s", "60", "1970-01-01 00:01:00.000000 0", ""},
    {"last 32-bit second", "%s", "2147483647", "2038-01-19 03:14:07.000000 0", ""},
    {"ten digits at most", "%s", "12345678901", "2009-02-13 23:31:30.000000 0", "1"},
    {"past 32 bits", "%s", "2147483648", nullptr, nullptr, "Failed to parse time represented in seconds.", 1},
    {"no seconds", "%s", "x", nullptr, nullptr, "Failed to parse time represented in seconds.", 1},
};

TEST(TimestampFormatTest, MatchReadsEachSpecifierAsDocumented) {
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE(c.name);
        const TimestampFormat format(c.format);
        std::string_view text = c.input;
        DateParts date;
        TimeParts time;
        std::string error;
        int position = -1;
        const bool matched = format.Match(text, date, time, &error, &position);
        if (c.parts != nullptr) {
            ASSERT_TRUE(matched) << error;
            EXPECT_EQ(Describe(date, time), c.parts);
            EXPECT_EQ(text, c.rest);
            EXPECT_TRUE(error.empty());
        } else {
            ASSERT_FALSE(matched);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(position, c.position);
        }

        // The same match without an error text gives the same answer.
        std::string_view again = c.input;
        DateParts date2;
        TimeParts time2;
        EXPECT_EQ(format.Match(again, date2, time2), matched);
    }
}

TEST(TimestampFormatTest, ZonesAcceptedAndRefused) {
    struct Case {
        const char* input;
        int offset;                    // when accepted
        const char* reason = nullptr;  // the zone reader's own words when refused
    };
    const Case cases[] = {
        {"Z", 0},
        {"UTC", 0},
        {" UTC", 0},
        {"+02", 120},
        {"+02:00", 120},
        {"+0200", 120},
        {"-0530", -330},
        {"-05:30", -330},
        {"+530", 330},
        {" +0545", 345},
        {"+14", 840},
        {"-12", -720},
        {" Z", 0, "Neither positive, nor negative sign exists to represent timezone value."},
        {"utc", 0, "Neither positive, nor negative sign exists to represent timezone value."},
        {"+2", 0, "Invalid timezone which consists of one character is detected."},
        {"+", 0, "Invalid timezone which consists of one character is detected."},
        {"+02:", 0, "Failed to extract minutes after ':' character for the timezone."},
        {"+02:3", 0, "Failed to extract minutes after ':' character for the timezone."},
        {"+1500", 0, "Invalid timezone '15' detected in the timestamp."},
        {"-1300", 0, "Invalid timezone '-13' detected in the timestamp."},
        {"+0520", 0, "Invalid minute value '20' extracted for the timezone."},
    };
    const TimestampFormat format("%z");
    for (const Case& c : cases) {
        std::string_view text = c.input;
        DateParts date;
        TimeParts time;
        std::string error;
        int position = -1;
        const bool matched = format.Match(text, date, time, &error, &position);
        if (c.reason == nullptr) {
            ASSERT_TRUE(matched) << c.input << ": " << error;
            EXPECT_FALSE(time.zoneIsLocal);
            EXPECT_EQ(time.zoneOffset, c.offset) << c.input;
            EXPECT_TRUE(text.empty()) << c.input;
        } else {
            ASSERT_FALSE(matched) << c.input;
            EXPECT_EQ(error, std::string("Unable to find timezone value in the input. ") + c.reason +
                                 "\n\t\n\tTimezone value in one of the following formats is expected:\n\t\xC2\xB1"
                                 "hh:mm\n\t\xC2\xB1hhmm\n\t\xC2\xB1hh\n\tUTC\n\tZ")
                << c.input;
            EXPECT_EQ(position, 1);
        }
    }
}

TEST(TimestampFormatTest, ParseGivesUtcFromZonesAndFromLocalTime) {
    PinnedTimestampClock clock("IST-5:30", "2016-06-15 12:00:00");
    struct Case {
        const char* format;
        const char* input;
        const char* utc;
        const char* rest;
    };
    const Case cases[] = {
        {"%d/%b/%Y:%H:%M:%S %z", "10/Oct/2000:13:55:36 -0700", "2000-10-10 20:55:36", ""},
        {"%Y-%m-%d %H:%M:%S", "2015-01-05 10:20:30", "2015-01-05 04:50:30", ""},
        {"%Y-%m-%d %H:%M", "2015-01-05 10:20:30", "2015-01-05 04:50:00", ":30"},
        {"%Y-%m-%dT%H:%M:%S%f%z", "2015-01-05T00:10:00.25Z", "2015-01-05 00:10:00.250000", ""},
        {"%Y-%m-%d %I:%M:%S %p", "2015-01-05 12:00:01 AM", "2015-01-04 18:30:01", ""},
        {"%s", "0", "1970-01-01 00:00:00", ""},
        {"%s", "60", "1970-01-01 00:01:00", ""},
        {"%s%f", "1420417230.5", "2015-01-05 00:20:30.500000", ""},
        {"%b %d %H:%M:%S", "Jun 16 05:29:59", "2016-06-15 23:59:59", ""},
        {"%b %d %H:%M:%S", "Jun 17 05:30:00", "2015-06-17 00:00:00", ""},
        {"%m-%d %H:%M", "02-29 10:00", "2016-02-29 04:30:00", ""},
    };
    for (const Case& c : cases) {
        std::string_view text = c.input;
        std::string error;
        const ptime parsed = TimestampFormat(c.format).Parse(text, &error);
        EXPECT_EQ(parsed, time_from_string(c.utc)) << c.format << " on " << c.input << ": " << error;
        EXPECT_EQ(text, c.rest) << c.format;
    }
}

TEST(TimestampFormatTest, ParseFailuresSayWhy) {
    PinnedTimestampClock clock("UTC", "2015-06-15 12:00:00");
    struct Case {
        const char* format;
        const char* input;
        const char* error;
        int position;  // -1: the failure comes after matching
    };
    const Case cases[] = {
        {"%m-%d %H:%M", "02-30 10:00", "Day of month is not valid for year", -1},
        {"%m-%d %H:%M", "02-29 10:00", "Day of month is not valid for year", -1},
        {"%Y-%m-%d %H:%M", "2015-04-31 10:00", "Day of month is not valid for year", -1},
        {"%d %H:%M", "05 10:00", "Neither month name nor month number exists in the timestamp.", -1},
        {"%m %H:%M", "05 10:00", "Day number is missing from the timestamp.", -1},
        {"%m-%d %M", "05-01 10", "Hour is missing from the timestamp.", -1},
        {"%m-%d %H", "05-01 10", "Minutes are missing from the timestamp.", -1},
        {"%m-%d %H:%M", "05-01 10-00", "':' was expected but '-' encountered instead.", 8},
    };
    for (const Case& c : cases) {
        std::string_view text = c.input;
        std::string error;
        int position = -1;
        EXPECT_TRUE(TimestampFormat(c.format).Parse(text, &error, &position).is_not_a_date_time()) << c.input;
        EXPECT_EQ(error, c.error) << c.input;
        EXPECT_EQ(position, c.position) << c.input;
    }
}

TEST(TimestampFormatTest, EpochSecondsIgnoreTheLocalZone) {
    for (const char* zone : {"UTC", "IST-5:30", "NST3:30"}) {
        PinnedTimestampClock clock(zone, "2015-06-15 12:00:00");
        std::string_view text = "0";
        EXPECT_EQ(TimestampFormat("%s").Parse(text), kUnixEpoch) << zone;
    }
}

TEST(LocalUtcOffsetTest, IsTheLocalTimeMinusUtcAtOneInstant) {
    struct Case {
        const char* zone;
        const char* utc;
        int offset;
    };
    const Case cases[] = {
        {"UTC", "2016-01-01 00:00:00", 0},
        {"IST-5:30", "2016-01-01 00:00:00", 330},
        {"NST3:30", "2016-01-01 00:00:00", -210},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2016-01-15 12:00:00", 60},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2016-07-15 12:00:00", 120},
        // The very second of the switch to summer time, and the one before.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2016-03-27 01:00:00", 120},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2016-03-27 00:59:59", 60},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.zone);
        const std::time_t instant = (time_from_string(c.utc) - kUnixEpoch).total_seconds();
        EXPECT_EQ(ComputeLocalUtcOffset(instant), c.offset) << c.zone << " at " << c.utc;
    }
}

TEST(LocalUtcOffsetTest, AnInstantTheSystemCannotConvertIsAnError) {
    try {
        ComputeLocalUtcOffset(std::numeric_limits<std::time_t>::max());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "could not convert calendar time to local time");
    }
}

TEST(LocalUtcOffsetTest, IsComputedAgainOnlyAfterASecond) {
    PinnedTimestampClock clock("IST-5:30", "2016-01-01 00:00:00");
    EXPECT_EQ(GetLocalUtcOffset(), 330);
    ScopedTimeZone otherZone("NST3:30");
    clock.Advance(std::chrono::milliseconds(999));
    EXPECT_EQ(GetLocalUtcOffset(), 330);
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(GetLocalUtcOffset(), -210);
}

TEST(ReferenceDateTest, IsTomorrowsLocalDate) {
    struct Case {
        const char* zone;
        const char* localNow;
        DateParts expected;
    };
    const Case cases[] = {
        {"UTC", "2016-12-31 23:30:00", {2017, 1, 1}},
        {"UTC", "2016-02-28 00:00:00", {2016, 2, 29}},
        {"UTC", "2015-02-28 12:00:00", {2015, 3, 1}},
        // The local date counts, not the UTC one: 2016-01-01 20:00 UTC is already the 2nd there.
        {"IST-5:30", "2016-01-02 01:30:00", {2016, 1, 3}},
        // 24 hours of wall-clock time, not of elapsed time: the night summer time begins is an
        // hour short, and 24 elapsed hours from here would already be the 28th.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2016-03-26 23:30:00", {2016, 3, 27}},
    };
    for (const Case& c : cases) {
        PinnedTimestampClock clock(c.zone, c.localNow);
        const DateParts date = GetReferenceDate();
        EXPECT_EQ(date.year, c.expected.year) << c.localNow;
        EXPECT_EQ(date.month, c.expected.month) << c.localNow;
        EXPECT_EQ(date.day, c.expected.day) << c.localNow;
    }
}

TEST(ReferenceDateTest, IsComputedAgainOnlyAfterAMinute) {
    PinnedTimestampClock clock("UTC", "2016-01-01 23:59:30");
    EXPECT_EQ(GetReferenceDate().day, 2);
    clock.Jump(std::chrono::seconds(60));
    clock.Advance(std::chrono::seconds(59));
    EXPECT_EQ(GetReferenceDate().day, 2);
    clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(GetReferenceDate().day, 3);
}

// Fresh values are read without the lock: readers racing with the refreshes must still see
// whole dates, each one that was current at some point.
TEST(ReferenceDateTest, ReadersRacingWithRefreshesSeeWholeDates) {
    PinnedTimestampClock clock("UTC", "2016-01-30 12:00:00");
    constexpr int kDays = 60;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const DateParts date = GetReferenceDate();
                // From 31 January up to 31 March 2016, tomorrow's date each time.
                const bool whole =
                    date.year == 2016 && ((date.month == 1 && date.day == 31) || (date.month == 2 && date.day <= 29) ||
                                          (date.month == 3 && date.day <= 31));
                if (!whole) ++bad;
            }
        });
    }
    for (int day = 0; day < kDays; ++day) {
        clock.Pass(std::chrono::hours(24));
        GetReferenceDate();
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(InferYearTest, PutsADateAtMostOneDayAhead) {
    const DateParts reference{2016, 1, 2};  // read on 1 January 2016
    EXPECT_EQ(InferYear(reference, 12, 31), 2015);
    EXPECT_EQ(InferYear(reference, 1, 1), 2016);
    EXPECT_EQ(InferYear(reference, 1, 2), 2016);  // tomorrow
    EXPECT_EQ(InferYear(reference, 1, 3), 2015);  // the day after tomorrow
    EXPECT_EQ(InferYear(reference, 2, 1), 2015);
}

}  // namespace
