// Reading access-log entries along a compiled format: fields, types, spans, the failures that
// reject a whole entry and the diagnostics that explain them.
#include "common/parsers/BuiltInParsers.h"
#include "common/parsers/CLFParser.h"
#include "common/utils/StringConv.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PinnedTimestampClock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using boost::posix_time::time_from_string;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testparsers::Describe;
using testparsers::RegisteredParsersTest;

const char* const kCombined = "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-agent}i\"";

// Local time is UTC+5:30, and today is 15 June 2016 there.
class CLFEntryTest : public ::testing::Test {
protected:
    std::shared_ptr<CLFParser> Parser(const char* format, bool debug = false) {
        testparsers::Options options = {{L"debug", debug ? L"yes" : L"no"}};
        if (format != nullptr) options[L"format"] = utf8_to_wstring(format);
        auto parser = testparsers::Configured<CLFParser>(options);
        parser->SetName(L"access");
        return parser;
    }

    PinnedTimestampClock _clock{"IST-5:30", "2016-06-15 12:00:00"};
};

TEST_F(CLFEntryTest, ReadsOneFieldPerDirective) {
    struct Case {
        const char* name;
        const char* format;  // nullptr: the common log format
        std::string entry;
        std::vector<std::string> fields;
    };
    const std::string kEntry =
        "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326";
    const std::vector<std::string> kFields = {"remote_host[127.0.0.1]",
                                              "remote_log_name[-]",
                                              "remote_auth_user[frank]",
                                              "timestamp:2000-10-10T20:55:36",
                                              "request[GET /apache_pb.gif HTTP/1.0]",
                                              "status_code:200[200]",
                                              "response_size:2326[2326]"};
    const Case cases[] = {
        {"common log format", nullptr, kEntry, kFields},
        {"a line end is no part of the entry", nullptr, kEntry + "\r\n", kFields},
        {"a blank of the format matches blanks and tabs", nullptr,
         "127.0.0.1 \t - \t frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\"  200 2326", kFields},
        {"text after the format is left", nullptr, kEntry + " extra", kFields},
        {"a size of '-' is text",
         nullptr,
         "h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 304 -",
         {"remote_host[h]", "remote_log_name[-]", "remote_auth_user[-]", "timestamp:2000-10-10T20:55:36",
          "request[GET / HTTP/1.1]", "status_code:304[304]", "response_size[-]"}},
        {"combined format",
         kCombined,
         "1.2.3.4 - - [10/Oct/2000:13:55:36 +0000] \"POST /a HTTP/2\" 201 17 \"http://x/?q=1\" \"curl/8.0 (x y)\"",
         {"remote_host[1.2.3.4]", "remote_log_name[-]", "remote_auth_user[-]", "timestamp:2000-10-10T13:55:36",
          "request[POST /a HTTP/2]", "status_code:201[201]", "response_size:17[17]", "referer[http://x/?q=1]",
          "user_agent[curl/8.0 (x y)]"}},
        // Sizes beyond 2 GiB are real; only the 64-bit limit holds a number.
        {"large integers",
         "%b %O %I",
         "3000000000 9223372036854775807 99999999999999999999",
         {"response_size:3000000000[3000000000]", "sent_bytes:9223372036854775807[9223372036854775807]",
          "received_bytes:9223372036854775807[99999999999999999999]"}},
        {"every integer directive",
         "%B %D %k %p %s %S %T",
         "1 2 3 4 5 6 7",
         {"response_size:1[1]", "request_time_mcs:2[2]", "keepalive_request_count:3[3]", "server_port:4[4]",
          "status_code:5[5]", "transferred_size:6[6]", "request_time_sec:7[7]"}},
        {"text directives",
         "%a|%A|%E|%f|%F|%H|%l|%L|%m|%R|%u|%v|%V|%X",
         "a|A|E|f|F|H|l|L|m|R|u|v|V|X",
         {"remote_ip[a]", "local_ip[A]", "error_status[E]", "file_name[f]", "file_name[F]", "request_protocol[H]",
          "remote_log_name[l]", "request_log_id[L]", "request_method[m]", "response_handler[R]", "remote_auth_user[u]",
          "server_name[v]", "self_referential_server_name[V]", "connection_status[X]"}},
        {"the last directive reads to a blank",
         "%h %{User-Agent}i",
         "host curl/8 (x)",
         {"remote_host[host]", "user_agent[curl/8]"}},
        {"named ports and ids",
         "%{local}p %{remote}p %{tid}P %{pid}P %P",
         "80 5050 77 12 13",
         {"local_server_port:80[80]", "remote_server_port:5050[5050]", "thread_id[77]", "process_id[12]",
          "process_id[13]"}},
        {"unnamed headers are read and dropped", "%{}i %e %h", "a b host", {"remote_host[host]"}},
        {"the rest of the entry",
         "%h %M",
         "host the rest  of it\n",
         {"remote_host[host]", "log_message[the rest  of it]"}},
        {"no rest of the entry", "%h %M", "host ", {"remote_host[host]"}},
        {"a literal percent sign", "100%% %h", "100% host", {"remote_host[host]"}},
        {"URL and query",
         "%U%q %h",
         "/a/b?x=%41&y=%2 host",
         {"requested_url[/a/b]", "query_string\"?x=A&y=%2\"[?x=%41&y=%2]", "remote_host[host]"}},
        {"URL without query", "%U%q %h", "/a/b host", {"requested_url[/a/b]", "remote_host[host]"}},
        {"URL and query end the format",
         "%h %U%q",
         "host /a?b c",
         {"remote_host[host]", "requested_url[/a]", "query_string[?b]"}},
        {"percent-decoded request",
         "\"%r\" %s",
         "\"GET /a%20b%00c%zz%4 HTTP/1.1\" 200",
         {"request\"GET /a b%00c%zz%4 HTTP/1.1\"[GET /a%20b%00c%zz%4 HTTP/1.1]", "status_code:200[200]"}},
        {"a request of '-'", "\"%r\" %s", "\"-\" 400", {"request[-]", "status_code:400[400]"}},
        {"an empty request", "\"%r\" %s", "\"\" 400", {"status_code:400[400]"}},
        {"a request without quotes",
         "%r %s",
         "GET / HTTP/1.0 200",
         {"request[GET / HTTP/1.0]", "status_code:200[200]"}},
        {"a request that ends the entry",
         "%h %r",
         "h OPTIONS * HTTP/1.1",
         {"remote_host[h]", "request[OPTIONS * HTTP/1.1]"}},
        {"a detected time without brackets",
         "%t %h",
         "10/Oct/2000:13:55:36 -0700 host",
         {"timestamp:2000-10-10T20:55:36", "remote_host[host]"}},
        {"a detected local time", "%t", "[2016-01-05 10:00:00]", {"timestamp:2016-01-05T04:30:00"}},
        {"a time format with milliseconds and a zone",
         "%{%d/%b/%Y:%H:%M:%S}t.%{msec_frac}t %{%z}t %h",
         "[05/Jan/2015:10:20:30.123 +0100] host",
         {"timestamp:2015-01-05T09:20:30.123000", "remote_host[host]"}},
        {"a local time format without a year",
         "%{%b %d %H:%M}t %h",
         "Jun 16 10:00 host",
         {"timestamp:2016-06-16T04:30:00", "remote_host[host]"}},
        {"milliseconds since 1970",
         "%{msec}t %h",
         "1420453230123 host",
         {"timestamp:2015-01-05T10:20:30.123000", "remote_host[host]"}},
        {"microseconds since 1970",
         "[%{usec}t] %h",
         "[1420453230123456] host",
         {"timestamp:2015-01-05T10:20:30.123456", "remote_host[host]"}},
        {"more digits are left to the next directive", "%{msec}t%%", "14204532301234%", {}},
    };
    LogCapture log;  // the trace record of the sanitised header name
    for (const Case& c : cases) {
        EXPECT_THAT(Describe(Parser(c.format)->Parse(c.entry)), ElementsAreArray(c.fields)) << c.name;
    }
}

TEST_F(CLFEntryTest, AnEntryThatDoesNotFitGivesNoFieldsAtAll) {
    struct Case {
        const char* name;
        const char* format;
        const char* entry;
    };
    const Case cases[] = {
        {"text where an integer stands", nullptr, "h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" abc 1"},
        {"an unknown method", nullptr, "h - - [10/Oct/2000:13:55:36 -0700] \"FETCH / HTTP/1.0\" 200 1"},
        {"methods are case-sensitive", nullptr, "h - - [10/Oct/2000:13:55:36 -0700] \"get / HTTP/1.0\" 200 1"},
        {"a request without protocol", nullptr, "h - - [10/Oct/2000:13:55:36 -0700] \"GET /\" 200 1"},
        {"a request without a blank", nullptr, "h - - [10/Oct/2000:13:55:36 -0700] \"GET\" 200 1"},
        {"a request without closing quote", "\"%r\"", "\"GET / HTTP/1.0"},
        {"the entry ends inside the format", nullptr, "h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200"},
        {"the entry ends before a directive", "%h %u", "host "},
        {"an empty value", "[%h]", "[]"},
        {"an empty URL", "%U %h", "?a host"},
        {"a URL stops at a question mark", "%U %h", "/a?b host"},
        {"a literal that differs", "100%% %h", "100x host"},
        {"no closing bracket", "%t %h", "[10/Oct/2000:13:55:36 -0700 host"},
        {"only a bracket", "%t", "["},
        {"an undetectable time", "%t %h", "[yesterday] host"},
        {"a time that does not fit its format", "%{%d/%b/%Y:%H:%M:%S}t %h", "[10/Oct/2000 13:55:36] host"},
        {"too few milliseconds", "%{msec}t %h", "142045323012 host"},
        {"too few microseconds", "%{usec}t %h", "142045323012345 host"},
        {"empty entry", nullptr, ""},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(Parser(c.format)->Parse(c.entry), IsEmpty()) << c.name;
    }
}

// The record of a failure, as the capture shows it: the head, the input line, the marker line
// (caret at `column` of the file, hint on the left or right), and what follows.
std::string Marker(int column, const std::string& hint) {
    const int left = column - static_cast<int>(hint.size()) - 6;
    return left >= 4 ? std::string(left, ' ') + hint + " -----^" : std::string(column, ' ') + "^----- " + hint;
}

TEST_F(CLFEntryTest, WithDebugAMismatchShowsTheEntryAndTheFormatMarked) {
    LogCapture log(1);  // no suppression of repeated records
    const auto parser = Parser(nullptr, true);
    EXPECT_THAT(parser->Parse("h - - [10/Oct/2000:13:55:36 -0700] GET\r\n"), IsEmpty());
    const std::string hint = "character sequence '\"' was expected but 'G' encountered instead.";
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre("Parser 'access' error:\n    Failed to parse the following input:\n"
                            "    h - - [10/Oct/2000:13:55:36 -0700] GET\\r\\n\n" +
                            Marker(4 + 35, hint) +
                            "\n    The above input does not match the expected format:\n"
                            "    %h %l %u %t \"%r\" %s %b\n" +
                            Marker(4 + 12, "cannot continue matching starting from here.")));

    // The format is marked where the pattern stopped, though names and escapes make it longer.
    log.Clear();
    const auto named = Parser("%{Referer}i \\\"%h\\\" x", true);
    EXPECT_THAT(named->Parse("ref \"host\""), IsEmpty());
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre("Parser 'access' error:\n    Failed to parse the following input:\n    ref \"host\"\n" +
                            Marker(4 + 10,
                                   "character sequence ' x' was expected but 'end of log' encountered "
                                   "instead.") +
                            "\n    The above input does not match the expected format:\n"
                            "    %{Referer}i \\\"%h\\\" x\n" +
                            Marker(4 + 18, "cannot continue matching starting from here.")));

    // A literal percent sign is expected with the text after it.
    log.Clear();
    EXPECT_THAT(Parser("100%% %h", true)->Parse("100x host"), IsEmpty());
    EXPECT_TRUE(log.Contains("character sequence '% ' was expected but 'x' encountered instead."));
}

TEST_F(CLFEntryTest, WithDebugATimeFailureShowsWhereTheTimeFormatStopped) {
    LogCapture log(1);
    EXPECT_THAT(Parser("%h %{%d/%b/%Y:%H:%M:%S}t", true)->Parse("h [10/Oct/2000 13:55:36]"), IsEmpty());
    const std::string lead = "Timestamp of the above input does not match the expected timestamp format: ";
    EXPECT_THAT(
        log.Messages(Logger::Warning),
        ElementsAre("Parser 'access' error: Failed to extract value for the field 'timestamp':\n"
                    "    Failed to parse the following input:\n    h [10/Oct/2000 13:55:36]\n" +
                    Marker(4 + 14, "':' was expected but ' ' encountered instead.") + "\n    " + lead +
                    "%d/%b/%Y:%H:%M:%S\n" +
                    Marker(4 + static_cast<int>(lead.size()) + 8, "cannot continue matching starting from here.")));

    log.Clear();
    EXPECT_THAT(Parser("%t %h", true)->Parse("[10/Oct/2000:13:55:36 -0700 host"), IsEmpty());
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre("Parser 'access' error: Failed to extract value for the field 'timestamp':\n"
                            "    Failed to parse the following input:\n    [10/Oct/2000:13:55:36 -0700 host\n" +
                            Marker(4 + 27, "No closing ']' character for the timestamp.")));
}

TEST_F(CLFEntryTest, WithDebugEachFailureNamesTheDirectiveAndTheField) {
    struct Case {
        const char* format;
        const char* entry;
        int column;  // of the caret in the input line, from the line's start
        const char* hint;
    };
    const Case cases[] = {
        {"%h %s", "host abc", 5,
         "Value was expected to exist in this position for format specifier 's'. Failed to extract value for the "
         "field 'status_code'"},
        {"[%{X-Id}i]", "[]", 1,
         "Value was expected to exist in this position for format specifier 'i'. Failed to extract value for the "
         "field 'x_id'"},
        {"%h %u", "host ", 5,
         "Incomplete log received. Cannot continue parsing process. Inconsistent data is detected for the format "
         "specifier 'u'. Failed to extract value for the field 'remote_auth_user'"},
        {"\"%r\"", "\"FETCH / HTTP/1.1\"", 1,
         "Cannot parse the request. Invalid method specified in the request. Inconsistent data is detected for the "
         "format specifier 'r'. Failed to extract value for the field 'request'"},
        {"%h \"%r\"", "h \"GET / HTTP/1.1", 3,
         "Invalid log format. Cannot find closing double quote character of the request. Inconsistent data is "
         "detected for the format specifier 'r'. Failed to extract value for the field 'request'"},
        {"%h %r", "h GET /", 2,
         "Invalid log. Request format is wrong. Inconsistent data is detected for the format specifier 'r'. Failed "
         "to extract value for the field 'request'"},
    };
    for (const Case& c : cases) {
        LogCapture log(1);  // no suppression of repeated records
        EXPECT_THAT(Parser(c.format, true)->Parse(c.entry), IsEmpty()) << c.format;
        EXPECT_THAT(log.Messages(Logger::Warning),
                    ElementsAre("Parser 'access' error:\n    Failed to parse the following input:\n    " +
                                std::string(c.entry) + "\n" + Marker(4 + c.column, c.hint)))
            << c.format;
    }
}

TEST_F(CLFEntryTest, WithDebugLeftOverTextIsMarkedAndTheFieldsStay) {
    LogCapture log(1);
    EXPECT_THAT(Describe(Parser("%h %s", true)->Parse("host 200 extra\tbits\r\n")),
                ElementsAre("remote_host[host]", "status_code:200[200]"));
    const std::string head =
        "Parser 'access' could not completely parse the log. Log entry contains more fields than specified in the "
        "format:\t\"";
    // The marker spans " extra\tbits" (11 characters) from its first to its last character.
    const int first = 67 + static_cast<int>(head.size()) + 8;
    const std::string hint = "This part of log did not pass through the defined format.";
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre(head + "host 200 extra\tbits\\r\\n\"\n" + std::string(first - hint.size() - 6, ' ') + hint +
                            " -----^" + std::string(9, '-') + "^"));

    log.Clear();
    Parser("%h %s", false)->Parse("host 200 extra");
    Parser("%h %M", true)->Parse("host 200 extra");
    EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST_F(RegisteredParsersTest, AccessLogFieldsReachTheEventAsPositionsAndNumbers) {
    PinnedTimestampClock clock("UTC", "2016-06-15 12:00:00");
    RegisterBuiltInParsers();
    const auto executor = Executor(
        "[parser|access]\nbase_parser = clf\n"
        "format = %h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-agent}i\"\n"
        "exclude_fields = remote_log_name\n",
        L"access");
    ASSERT_TRUE(executor);
    const std::string entry =
        "10.0.0.1 - bob [10/Oct/2000:13:55:36 -0700] \"GET /a%20b HTTP/1.1\" 200 3000000000 \"-\" \"curl\"\n";
    EXPECT_EQ(executor->Execute(entry),
              (FieldMap{{"referer", FieldValue(Value(), 82, 1)},
                        {"remote_auth_user", FieldValue(Value(), 11, 3)},
                        {"remote_host", FieldValue(Value(), 0, 8)},
                        {"request", FieldValue(Value("GET /a b HTTP/1.1"), 45, 19)},
                        {"response_size", FieldValue(Value(3000000000LL), 70, 10)},
                        {"status_code", FieldValue(Value(200LL), 66, 3)},
                        {"timestamp", FieldValue(Value(time_from_string("2000-10-10 20:55:36")), 0, 0)},
                        {"user_agent", FieldValue(Value(), 86, 4)}}));
}

}  // namespace
