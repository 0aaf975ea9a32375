#include "common/parsers/TimestampDetector.h"

#include "common/parsers/TimestampFormat.h"
#include "tests/support/PinnedTimestampClock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

struct DetectCase {
    const char* input;
    const char* utc;   // the instant found, or nullptr
    const char* rest;  // the text after it, or the failure message
};

void CheckDetection(const DetectCase& c) {
    std::string_view text = c.input;
    std::string error = "untouched";
    const ptime found = DetectTimestamp(text, &error);
    if (c.utc != nullptr) {
        EXPECT_EQ(found, time_from_string(c.utc)) << c.input << ": " << error;
        EXPECT_EQ(text, c.rest) << c.input;
        EXPECT_EQ(error, "untouched") << c.input;
    } else {
        EXPECT_TRUE(found.is_not_a_date_time()) << c.input;
        EXPECT_EQ(error, c.rest) << c.input;
    }
}

// Local time is UTC+5:30 and today is 15 June 2015 there.
TEST(DetectTimestampTest, RecognisesEachDateAndTimeShape) {
    PinnedTimestampClock clock("IST-5:30", "2015-06-15 12:00:00");
    const DetectCase cases[] = {
        {"2015-01-05T10:20:30Z", "2015-01-05 10:20:30", ""},
        {"2015-01-05 10:20:30.25+02:00 rest", "2015-01-05 08:20:30.25", " rest"},
        {"2015-01-05 10:20:30,5", "2015-01-05 04:50:30.5", ""},
        {"2015-01-05:10:20:30.123456789Z;", "2015-01-05 10:20:30.123456", ";"},
        {"2015-01-05 10:20:30 +0530", "2015-01-05 04:50:30", ""},
        {"2015-01-05 10:20:30 UTC]", "2015-01-05 10:20:30", "]"},
        // A 'Z' after a blank is no zone: the timestamp ends with the seconds and is local.
        {"2015-01-05 10:20:30 Z", "2015-01-05 04:50:30", " Z"},
        {"05/Jan/2015:10:20:30 -0500", "2015-01-05 15:20:30", ""},
        // With slashes and the year last, the day comes first.
        {"01/02/2015 10:20:30", "2015-02-01 04:50:30", ""},
        {"2015/01/05-10:20:30", "2015-01-05 04:50:30", ""},
        {"05-Jan-2015 10:20:30", "2015-01-05 04:50:30", ""},
        {"05-01-2015:10:20:30", "2015-01-05 04:50:30", ""},
        {"15-01-05T10:20:30", "2015-01-05 04:50:30", ""},
        {"5/Jan/2015 9:20:30 x", "2015-01-05 03:50:30", " x"},
        {"Jan  5 10:20:30 host", "2015-01-05 04:50:30", " host"},
        {"Jan 05 10:20:30 2014 x", "2014-01-05 04:50:30", " x"},
        {"Jan 05 10:20:30 2014", "2014-01-05 04:50:30", ""},
        // A trailing number that is not delimited, or outside 1970..2099, is no year.
        {"Jan 05 10:20:30 2014x", "2015-01-05 04:50:30", " 2014x"},
        {"Jan 05 10:20:30 2100", "2015-01-05 04:50:30", " 2100"},
        {"jan 05 2013 10:20:30", "2013-01-05 04:50:30", ""},
        {"Mon Jan 05 10:20:30 2015", "2015-01-05 04:50:30", ""},
        {"Mon Jan 05 2015 10:20:30", "2015-01-05 04:50:30", ""},
        {"2015-01-05 10:20:30 PM", "2015-01-05 16:50:30", ""},
        {"2015-01-05 12:20:30 am,", "2015-01-04 18:50:30", ","},
        {"2015-01-05 13:20:30 PM", "2015-01-05 07:50:30", ""},
        {"2015-01-05 10:20:30\tx", "2015-01-05 04:50:30", "\tx"},
    };
    for (const DetectCase& c : cases) CheckDetection(c);
}

TEST(DetectTimestampTest, FailuresSayWhereDetectionStopped) {
    PinnedTimestampClock clock("IST-5:30", "2015-06-15 12:00:00");
    const char* const noDate = "Cannot find date in the timestamp from this position.";
    const char* const noTime = "Cannot find time of day in the timestamp from this position.";
    const DetectCase cases[] = {
        {"", nullptr, "No timestamp was received."},
        {"x2015-01-05 10:20:30", nullptr, noDate},
        {"Monday Jan 05 10:20:30", nullptr, noDate},
        {"2040-01-01 00:00:00", nullptr, noDate},
        {"2015-01-05", nullptr, "Invalid timestamp received. Only date is available. Time is missing."},
        {"2015-01-05x", nullptr,
         "None of expected delimiters exists between date and time parts of the timestamp string. Expected "
         "delimiter(s) are: 'T :'"},
        // The first date shape that matches is kept even though its delimiter is wrong.
        {"2015-01-05/10:20:30", nullptr,
         "None of expected delimiters exists between date and time parts of the timestamp string. Expected "
         "delimiter(s) are: 'T :'"},
        {"15-01-05 10:20:30", nullptr,
         "None of expected delimiters exists between date and time parts of the timestamp string. Expected "
         "delimiter(s) are: 'T'"},
        {"2015-01-05 10:20", nullptr, noTime},
        {"2015-01-05 24:00:00", nullptr, noTime},
        {"2015-01-05 10:20:30PM", nullptr, "Timestamp should be delimited from the text."},
        {"2015-01-05 10:20:30.5x", nullptr, "Timestamp should be delimited from the text."},
        {"2015-01-05 10:20:30\xC2\xA0", nullptr, "Timestamp should be delimited from the text."},
        {"2015-02-30 10:00:00", nullptr, "Day of month is not valid for year"},
        {"Feb 29 10:00:00 2015", nullptr, "Day of month is not valid for year"},
    };
    for (const DetectCase& c : cases) CheckDetection(c);

    std::string_view text = "nothing here";
    EXPECT_TRUE(DetectTimestamp(text).is_not_a_date_time());  // no error text wanted
}

// The times of day are read as whole formats, each in turn, the first that matches winning; the
// detector must agree with that on every ending, including where it leaves the text on failure.
TEST(DetectTimestampTest, TimesOfDayAgreeWithTryingEachWholeFormatInTurn) {
    PinnedTimestampClock clock("IST-5:30", "2015-06-15 12:00:00");
    const TimestampFormat wholeFormats[] = {
        TimestampFormat("%H:%M:%S%f%z"), TimestampFormat("%H:%M:%S%f"), TimestampFormat("%H:%M:%S%z"),
        TimestampFormat("%I:%M:%S %p"),  TimestampFormat("%H:%M:%S"),
    };
    const char* const times[] = {
        "10:20:30",
        "10:20:30.",
        "10:20:30.5",
        "10:20:30,123456789",
        "10:20:30.5Z",
        "10:20:30.5 Z",
        "10:20:30Z",
        "10:20:30 UTC",
        "10:20:30.5 UTC",
        "10:20:30.5+02",
        "10:20:30.5+0230",
        "10:20:30 -02:30",
        "10:20:30 +2",
        "10:20:30 +15",
        "10:20:30 +02:20",
        "10:20:30 +02:",
        "10:20:30 PM",
        "10:20:30 pm",
        "12:20:30 AM",
        "00:20:30 PM",
        "13:20:30 pm",
        "10:20:30 Pm",
        "10:20:30 P",
        "10:20:30  PM",
        "10:20:30.5 PM",
        "10:20:30 UTCx",
        "10:20:30 x",
        "10:20:30x",
        "10:20:30.x",
        "10:20:3",
        "10:20",
        "10:2:30",
        "24:00:00",
        "9:05:07",
        " 9:05:07",
        "10:20:60",
        "10:20:30 +",
        "10:20:30+",
        "10:20:30 -0500 y",
        "10:20:30.999999999+14:45;",
    };
    for (const char* time : times) {
        const std::string date = "2015-01-05 ";
        const std::string input = date + time;

        ptime expected(boost::posix_time::not_a_date_time);
        size_t expectedRest = input.size() - date.size();  // where the time was looked for
        for (const TimestampFormat& format : wholeFormats) {
            std::string_view attempt = std::string_view(input).substr(date.size());
            DateParts dateParts;
            TimeParts timeParts;
            if (!format.Match(attempt, dateParts, timeParts)) continue;
            std::string_view full = input;
            const ptime parsed = TimestampFormat("%Y-%m-%d " + format.GetText()).Parse(full);
            if (full.empty() || kTimestampDelimiters.Contains(full[0])) expected = parsed;
            expectedRest = full.size();
            break;
        }

        std::string_view text = input;
        const ptime found = DetectTimestamp(text);
        EXPECT_EQ(found, expected) << input;
        EXPECT_EQ(text.size(), expectedRest) << input;
    }
}

TEST(DetectTimestampTest, ADateWithoutAYearIsAtMostOneDayAhead) {
    struct Case {
        const char* localNow;
        DetectCase detection;
    };
    const Case cases[] = {
        {"2016-01-01 00:30:00", {"Dec 31 23:59:59", "2015-12-31 23:59:59", ""}},
        {"2016-01-01 00:30:00", {"Jan  1 00:00:00", "2016-01-01 00:00:00", ""}},
        {"2016-01-01 00:30:00", {"Jan  2 23:59:59", "2016-01-02 23:59:59", ""}},  // one day ahead
        {"2016-01-01 00:30:00", {"Jan  3 00:00:00", "2015-01-03 00:00:00", ""}},  // two days ahead
        {"2016-12-31 23:00:00", {"Jan  1 00:10:00", "2017-01-01 00:10:00", ""}},
        {"2016-12-31 23:00:00", {"Dec 31 23:10:00", "2016-12-31 23:10:00", ""}},
        {"2016-02-28 12:00:00", {"Feb 29 12:00:00", "2016-02-29 12:00:00", ""}},
    };
    for (const Case& c : cases) {
        PinnedTimestampClock clock("UTC", c.localNow);
        CheckDetection(c.detection);
    }
}

TEST(DetectTimestampTest, TheDelimiterSetHoldsExactlyTheFortyCharacters) {
    std::string members;
    for (int byte = 0; byte < 256; ++byte) {
        if (kTimestampDelimiters.Contains(static_cast<char>(byte))) members += static_cast<char>(byte);
    }
    EXPECT_EQ(members, "\a\b\t\n\v\f\r !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
}

}  // namespace
