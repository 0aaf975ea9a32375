// Log lines come from outside: timestamp detection and matching must read nothing past the end of
// the text they are given, leave the view inside it, allocate nothing while they try, and never
// throw on any bytes; the key=value and automatic parsers must return only spans into the line.
// Each input sits in a heap block of exactly its size, so that the sanitizers catch a read one
// byte too far.
#include "common/parsers/AutoParser.h"
#include "common/parsers/KVParser.h"
#include "common/parsers/TimestampDetector.h"
#include "common/parsers/TimestampFormat.h"
#include "tests/parsers/FuzzText.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FuzzWatchdog.h"
#include "tests/support/PinnedTimestampClock.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using boost::posix_time::ptime;
using fuzztext::ExactBuffer;
using fuzztext::ExpectSpansInside;
using fuzztext::Printable;

// Timestamps of every shape the detector knows, and some it does not.
const char* const kSamples[] = {
    "2015-01-05T10:20:30Z",
    "2015-01-05 10:20:30.25+02:00 rest",
    "2015-01-05 10:20:30,123456789 -0530",
    "2015-01-05 10:20:30 +530",
    "2015-01-05 10:20:30 UTC",
    "05/Jan/2015:10:20:30 -0500",
    "01/02/2015 10:20:30",
    "2015/01/05-10:20:30",
    "05-Jan-2015 10:20:30",
    "05-01-2015:10:20:30",
    "15-01-05T10:20:30",
    "Jan  5 10:20:30 host",
    "Jan 05 10:20:30 2014 x",
    "Mon Jan 05 10:20:30 2015",
    "Wed Feb 29 2016 12:00:01 PM",
    "2015-01-05 12:20:30 am",
    "1420417230",
    "Sunday, September 05 2015",
};

// Formats that use every specifier, beside the detector's own tables.
const char* const kFormats[] = {
    "%a %A %b %B %d %e %H %I %m %M %S %Y %y",
    "%C %G %g %j %u %U %V %w %W %%",
    "%s%f",
    "%d/%b/%Y:%H:%M:%S %z",
    "%I:%M:%S %p",
    "%F %T%z",
    "%D %R",
    "%h %e %T %Y",
    "%Y-%m-%dT%H:%M:%S%f%z",
    "%n%t%%%z",
};

const char kTimestampBytes[] = "0123456789-/:.,TZ+ APMapmJanFebDecMonSunUTC\t";

class InputMaker {
public:
    explicit InputMaker(uint32_t seed) : _rng(seed) {}

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_rng); }

    char AnyByte() { return static_cast<char>(Below(256)); }
    char TimestampByte() { return Below(8) == 0 ? AnyByte() : kTimestampBytes[Below(sizeof kTimestampBytes - 1)]; }

    // A log line: words, pairs with plain, quoted and escaped values, timestamps whole or cut,
    // delimiters and stray bytes, glued together.
    std::string Line() {
        static const char* const kPieces[] = {
            "a=1", "key=value", "x=\"q\\\"uo ted\"", "e=",    "=", "==", "\"", "\\", " ", ",", ";", "\t", "\r\n", "[",
            "]",   "<13>",      "user=bob",          "Mar  4"};
        std::string line;
        const size_t pieces = Below(30);
        for (size_t i = 0; i < pieces; ++i) {
            switch (Below(4)) {
            case 0:
                line += Next();
                break;
            case 1:
                line += AnyByte();
                break;
            default:
                line += kPieces[Below(std::size(kPieces))];
            }
        }
        return line;
    }

    std::string Next() {
        std::string text;
        switch (Below(4)) {
        case 0: {  // a sample cut anywhere
            text = kSamples[Below(std::size(kSamples))];
            text.resize(Below(text.size() + 1));
            break;
        }
        case 1: {  // a sample with a few bytes changed, dropped or added
            text = kSamples[Below(std::size(kSamples))];
            const size_t edits = 1 + Below(3);
            for (size_t e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = Below(text.size());
                switch (Below(3)) {
                case 0:
                    text[at] = TimestampByte();
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text.insert(text.begin() + at, TimestampByte());
                }
            }
            if (Below(2) == 0) text.resize(Below(text.size() + 1));
            break;
        }
        case 2: {  // timestamp-like bytes
            const size_t size = Below(40);
            for (size_t i = 0; i < size; ++i) text += TimestampByte();
            break;
        }
        default: {  // anything
            const size_t size = Below(40);
            for (size_t i = 0; i < size; ++i) text += AnyByte();
        }
        }
        return text;
    }

private:
    std::mt19937 _rng;
};

TEST(ParserFuzzTest, DetectionStaysInsideItsTextAndAllocatesNothingWhileItTries) {
    PinnedTimestampClock clock("IST-5:30", "2015-06-15 12:00:00");
    fuzzsupport::Watchdog watchdog;
    const bool counting = AllocationCounter::Available();
    if (counting) {
        const size_t before = AllocationCounter::Count();
        EXPECT_NE(std::make_unique<std::string>(100, 'x'), nullptr);
        ASSERT_GT(AllocationCounter::Count(), before) << "the counter sees no allocation";
    }
    // The caches and the time zone are set up by the first call, not by the ones measured.
    std::string_view warmUp = "Jan  5 10:20:30";
    ASSERT_FALSE(DetectTimestamp(warmUp).is_not_a_date_time());

    for (uint32_t seed = 1; seed <= 8; ++seed) {
        InputMaker maker(seed);
        for (int i = 0; i < 5000; ++i) {
            const std::string input = maker.Next();
            watchdog.Begin("detection, seed " + std::to_string(seed) + ", case " + std::to_string(i) + ": " +
                           Printable(input));
            const ExactBuffer buffer(input);

            std::string_view quiet = buffer.View();
            const size_t before = AllocationCounter::Count();
            const ptime found = DetectTimestamp(quiet);
            if (counting) {
                ASSERT_EQ(AllocationCounter::Count(), before) << Printable(input);
            }

            std::string_view text = buffer.View();
            std::string error;
            const ptime again = DetectTimestamp(text, &error);
            ASSERT_EQ(found, again) << Printable(input);
            ASSERT_GE(text.data(), buffer.View().data());
            ASSERT_EQ(text.data() + text.size(), buffer.End());
            if (found.is_not_a_date_time()) {
                ASSERT_FALSE(error.empty()) << Printable(input);
                continue;
            }
            ASSERT_FALSE(found.is_special()) << Printable(input);
            ASSERT_TRUE(error.empty());
            ASSERT_EQ(quiet, text) << Printable(input);
            ASSERT_LT(text.size(), input.size());
            ASSERT_TRUE(text.empty() || kTimestampDelimiters.Contains(text[0])) << Printable(input);
        }
    }
}

TEST(ParserFuzzTest, MatchingStaysInsideItsTextAndReportsWithinTheFormat) {
    PinnedTimestampClock clock("NST3:30", "2015-06-15 12:00:00");
    fuzzsupport::Watchdog watchdog;
    std::vector<TimestampFormat> formats;
    for (const char* text : kFormats) formats.emplace_back(text);

    for (uint32_t seed = 11; seed <= 16; ++seed) {
        InputMaker maker(seed);
        for (int i = 0; i < 4000; ++i) {
            const std::string input = maker.Next();
            const TimestampFormat& format = formats[maker.Below(formats.size())];
            watchdog.Begin("matching, seed " + std::to_string(seed) + ", case " + std::to_string(i) + ", format " +
                           format.GetText() + ": " + Printable(input));
            const ExactBuffer buffer(input);

            std::string_view quiet = buffer.View();
            DateParts quietDate;
            TimeParts quietTime;
            const bool matched = format.Match(quiet, quietDate, quietTime);

            std::string_view text = buffer.View();
            DateParts date;
            TimeParts time;
            std::string error;
            int position = -1;
            ASSERT_EQ(format.Match(text, date, time, &error, &position), matched) << Printable(input);
            ASSERT_EQ(text, quiet);
            ASSERT_GE(text.data(), buffer.View().data());
            ASSERT_EQ(text.data() + text.size(), buffer.End());
            if (!matched) {
                ASSERT_FALSE(error.empty());
                ASSERT_GE(position, 0);
                ASSERT_LE(static_cast<size_t>(position), format.GetText().size());
            } else if (time.hour >= 0) {
                ASSERT_LE(time.hour, 23) << Printable(input);
            }

            std::string_view parsed = buffer.View();
            error.clear();
            const ptime instant = format.Parse(parsed, &error);
            ASSERT_TRUE(instant.is_not_a_date_time() ? !error.empty() : !instant.is_special()) << Printable(input);
            ASSERT_EQ(parsed.data() + parsed.size(), buffer.End());
        }
    }
}

TEST(ParserFuzzTest, PairsAndTimestampsOfAnyLineAreSpansIntoIt) {
    PinnedTimestampClock clock("UTC", "2015-06-15 12:00:00");
    fuzzsupport::Watchdog watchdog;
    const AutoParser automatic;
    KVParser pipes(L"|\\s\\\"");  // a quote as a delimiter too

    for (uint32_t seed = 21; seed <= 26; ++seed) {
        InputMaker maker(seed);
        for (int i = 0; i < 2000; ++i) {
            const std::string input = maker.Line();
            watchdog.Begin("pairs, seed " + std::to_string(seed) + ", case " + std::to_string(i) + ": " +
                           Printable(input));
            const ExactBuffer buffer(input);
            const char* begin = buffer.View().data();
            for (const FieldParser* parser :
                 {static_cast<const FieldParser*>(&automatic), static_cast<const FieldParser*>(&pipes)}) {
                const FieldList fields = parser->Parse(buffer.View());
                ExpectSpansInside(fields, begin, buffer.End(), input);
                for (const Field& field : fields) {
                    ASSERT_FALSE(field.name.empty()) << Printable(input);
                    if (field.name == "timestamp" && field.value.GetType() == Value::Time) {
                        ASSERT_FALSE(field.value.GetTime().is_special()) << Printable(input);
                    }
                }
                ExpectSpansInside(parser->Execute(buffer.View(), ""), begin, buffer.End(), input);
            }
        }
    }
}

}  // namespace
