// Access-log entries, syslog lines and timestamp fields come from outside: the common-log-format,
// syslog and timestamp parsers must read nothing past the end of what they are given, return only
// spans into it (or strings of their own), never throw on any bytes, and, with "debug" on, describe
// every failure without reading outside the entry either.
#include "common/parsers/CLFParser.h"
#include "common/parsers/KVParser.h"
#include "common/parsers/SyslogParser.h"
#include "common/parsers/TimestampValueParser.h"
#include "tests/parsers/FuzzText.h"
#include "tests/parsers/TestParsers.h"
#include "tests/support/FuzzWatchdog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PinnedTimestampClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using fuzztext::ExactBuffer;
using fuzztext::ExpectSpansInside;
using fuzztext::Printable;

const char* const kFormats[] = {
    CLFParser::kDefaultFormat,
    "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"",
    "%U%q %h %{local}p %{tid}P",
    "[%{%d/%b/%Y:%H:%M:%S}t.%{msec_frac}t %{%z}t] %h",
    "[%{msec}t] %{X-Id}i %M",
    "%{usec}t %a %A %B %D %E %f %H %I %k %L %m %O %R %S %T %v %V %X %{}o %%",
    "\"%r\" %U%q",
    "%h\\t%u %t %P %{sec}t",
};

// Entries that fit one format or another, and pieces that upset them.
const char* const kEntries[] = {
    "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326",
    "1.2.3.4 - - [10/Oct/2000:13:55:36 +0000] \"POST /a?b=%41 HTTP/2\" 201 - \"http://x/\" \"curl/8 (x)\"\r\n",
    "/a/b?x=%41%00%4 host 8080 77",
    "[05/Jan/2015:10:20:30.123 +0100] host",
    "[1420453230123] id the rest of it",
    "1420453230123456 a A 1 2 E f H 3 4 L GET 5 R 6 7 v V X o %",
    "\"OPTIONS * HTTP/1.1\" /x?y",
    "host\tuser 2015-01-05 10:20:30 12 1420453230",
};
const char* const kPieces[] = {"\"",
                               "[",
                               "]",
                               "%",
                               "%4",
                               "%41",
                               "?",
                               " ",
                               "  ",
                               "\t",
                               "-",
                               "\r\n",
                               "\n",
                               "GET ",
                               "FETCH ",
                               " HTTP/1.1",
                               "10/Oct/2000:13:55:36 -0700",
                               "1420453230123",
                               "99999999999999999999999",
                               "Jan  5 10:20:30 ",
                               "host ",
                               "app[1]: ",
                               ":",
                               "x=1 ",
                               "\xC3\xA9",
                               "\xE2\x82",
                               "\xFF"};

const char* const kSyslogLines[] = {
    "Jan  5 10:20:30 host sshd[123]: Accepted password for bob from 10.0.0.1",
    "Jan 05 10:20:30 2014 host kernel: x=1 y=\"a b\"",
    "2015-01-05T10:20:30.5Z host CRON started",
    "Mon Jan 05 10:20:30 2015 h app[7] no colon",
};

class EntryMaker {
public:
    explicit EntryMaker(uint32_t seed) : _rng(seed) {}

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_rng); }

    // A sample with pieces inserted, bytes changed or dropped, often cut; sometimes random bytes.
    template <size_t N>
    std::string From(const char* const (&samples)[N]) {
        std::string text;
        if (Below(8) == 0) {
            const size_t size = Below(80);
            for (size_t i = 0; i < size; ++i) text += static_cast<char>(Below(256));
            return text;
        }
        text = samples[Below(N)];
        const size_t edits = Below(5);
        for (size_t e = 0; e < edits; ++e) {
            const size_t at = Below(text.size() + 1);
            switch (Below(4)) {
            case 0:
                text.insert(at, kPieces[Below(std::size(kPieces))]);
                break;
            case 1:
                if (at < text.size()) text[at] = static_cast<char>(Below(256));
                break;
            case 2:
                text.erase(at, Below(6));
                break;
            default:
                text.insert(at, 1, "\"[]%? \t-0123456789:/"[Below(20)]);
            }
        }
        if (Below(3) == 0) text.resize(Below(text.size() + 1));
        return text;
    }

private:
    std::mt19937 _rng;
};

// What every field of a parser's result must be, whatever the input.
void ExpectSoundFields(const FieldList& fields, const ExactBuffer& buffer, const std::string& input) {
    ExpectSpansInside(fields, buffer.View().data(), buffer.End(), input);
    for (const Field& field : fields) {
        ASSERT_FALSE(field.name.empty()) << Printable(input);
        switch (field.value.GetType()) {
        case Value::Empty:
            break;
        case Value::Int64:
            ASSERT_GE(field.value.GetInt64(), 0) << field.name << " in " << Printable(input);
            break;
        case Value::Time:
            ASSERT_FALSE(field.value.GetTime().is_special()) << Printable(input);
            break;
        case Value::String:
            break;
        default:
            FAIL() << field.name << " has an unexpected type in " << Printable(input);
        }
    }
}

std::shared_ptr<CLFParser> AccessParser(const char* format, bool debug) {
    auto parser = std::make_shared<CLFParser>();
    parser->SetName(L"access");
    parser->Compile(format);
    testparsers::FakeConfigurator configurator;
    configurator.options[L"debug"] = debug ? L"yes" : L"no";
    parser->Configure(configurator);
    return parser;
}

TEST(AccessSyslogFuzzTest, AccessLogEntriesOfAnyShapeGiveSoundFieldsOrNone) {
    PinnedTimestampClock clock("IST-5:30", "2016-06-15 12:00:00");
    fuzzsupport::Watchdog watchdog;
    LogCapture log(1);  // every diagnostic is composed, none is suppressed
    std::vector<std::shared_ptr<CLFParser>> quiet;
    std::vector<std::shared_ptr<CLFParser>> talkative;
    for (const char* format : kFormats) {
        quiet.push_back(AccessParser(format, false));
        talkative.push_back(AccessParser(format, true));
    }

    size_t read = 0;  // entries that gave fields, so that the walk reaches every directive
    for (uint32_t seed = 31; seed <= 34; ++seed) {
        EntryMaker maker(seed);
        for (int i = 0; i < 1500; ++i) {
            const std::string input = maker.From(kEntries);
            watchdog.Begin("access, seed " + std::to_string(seed) + ", case " + std::to_string(i) + ": " +
                           Printable(input));
            const ExactBuffer buffer(input);
            for (const auto& parser : quiet) {
                const FieldList fields = parser->Parse(buffer.View());
                ExpectSoundFields(fields, buffer, input);
                if (!fields.empty()) ++read;
            }
            const size_t which = maker.Below(talkative.size());
            ExpectSoundFields(talkative[which]->Execute(buffer.View(), ""), buffer, input);
            if (i % 100 == 0) log.Clear();
        }
    }
    EXPECT_GT(read, 1000u);
}

TEST(AccessSyslogFuzzTest, SyslogLinesAndTimestampFieldsOfAnyShapeGiveSoundFieldsOrNone) {
    PinnedTimestampClock clock("NST3:30", "2016-06-15 12:00:00");
    fuzzsupport::Watchdog watchdog;
    LogCapture log(1);
    testparsers::FakeConfigurator configurator;
    configurator.options[L"message_decoder"] = L"pairs";
    configurator.parsers[L"pairs"] = std::make_shared<KVParser>(KVParser::kDefaultDelimiterText);
    const auto plain = std::make_shared<SyslogParser>();
    const auto decoding = std::make_shared<SyslogParser>();
    decoding->Configure(configurator);
    configurator.options[L"debug"] = L"yes";
    const auto talkative = std::make_shared<SyslogParser>();
    talkative->Configure(configurator);

    testparsers::FakeConfigurator timeOptions;
    timeOptions.options[L"debug"] = L"yes";
    TimestampValueParser detecting;
    detecting.Configure(timeOptions);
    timeOptions.options[L"format"] = L"%b %e %H:%M:%S %Y";
    TimestampValueParser formatted;
    formatted.Configure(timeOptions);

    size_t read = 0;
    for (uint32_t seed = 41; seed <= 44; ++seed) {
        EntryMaker maker(seed);
        for (int i = 0; i < 1000; ++i) {
            const std::string input = maker.From(kSyslogLines);
            watchdog.Begin("syslog, seed " + std::to_string(seed) + ", case " + std::to_string(i) + ": " +
                           Printable(input));
            const ExactBuffer buffer(input);
            const FieldList fields = plain->Parse(buffer.View());
            ExpectSoundFields(fields, buffer, input);
            if (!fields.empty()) ++read;
            ExpectSoundFields(decoding->Execute(buffer.View(), ""), buffer, input);
            ExpectSoundFields(talkative->Execute(buffer.View(), ""), buffer, input);
            for (const TimestampValueParser* parser : {&detecting, &formatted}) {
                const FieldList fields = parser->Execute(buffer.View(), "time");
                ASSERT_LE(fields.size(), 1u);
                if (!fields.empty()) {
                    ASSERT_EQ(fields.front().value.GetType(), Value::Time) << Printable(input);
                    ASSERT_FALSE(fields.front().value.GetTime().is_special()) << Printable(input);
                }
            }
            if (i % 100 == 0) log.Clear();
        }
    }
    EXPECT_GT(read, 500u);
}

}  // namespace
