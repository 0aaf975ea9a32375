// The common-log-format parser, built-in "clf": reads web-server access-log entries described by a
// log-format string (literal text and directives such as %h, %{User-Agent}i or
// %{%d/%b/%Y:%H:%M:%S}t). The format is compiled once; each entry is then read along it in one
// left-to-right walk, one field per directive, typed as integers, times or text.
//
//     [parser|access]
//     base_parser = clf
//     format = %h %l %u %t "%r" %>s %b "%{Referer}i" "%{User-Agent}i"
//
//     127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /a.gif HTTP/1.0" 200 2326 "-" "curl/8"
//         -> remote_host[127.0.0.1] remote_log_name[-] remote_auth_user[frank]
//            timestamp = 2000-10-10 20:55:36 UTC, request[GET /a.gif HTTP/1.0], status_code:200,
//            response_size:2326, referer[-], user_agent[curl/8]
//
// Without "format" the common log format %h %l %u %t "%r" %s %b is used.
//
// Directives and their fields (integers are signed 64-bit, clamped at the 64-bit limit; a '-'
// where an integer stands is the text "-"; text fields are spans into the entry):
//   %a remote_ip  %A local_ip  %b %B response_size (int)  %D request_time_mcs (int)
//   %E error_status  %f %F file_name  %h remote_host  %H request_protocol  %I received_bytes (int)
//   %k keepalive_request_count (int)  %l remote_log_name  %L request_log_id  %m request_method
//   %M log_message: the rest of the entry, reading ends there  %O sent_bytes (int)
//   %p server_port (int); %{canonical}p the same, %{local}p local_server_port, %{remote}p
//      remote_server_port  %P process_id; %{pid}P the same, %{tid}P %{hextid}P thread_id
//   %q query_string: only when the entry has a '?' there, which it includes; percent-decoded
//   %r request: "METHOD url protocol" with a known method; percent-decoded
//   %R response_handler  %s status_code (int)  %S transferred_size (int)  %T request_time_sec (int)
//   %t timestamp (a time, no span), optionally in [brackets]  %u remote_auth_user
//   %U requested_url, up to a '?'  %v server_name  %V self_referential_server_name
//   %X connection_status  %{name}C c e i n o x: a field of that name (sanitised, lower case);
//   without a name the text is read and dropped  %% a literal '%'  %>s reads as %s
// Time directives: %t is detected (TimestampDetector.h); %{format}t reads a "%" format
// (TimestampFormat.h), %{msec}t / %{usec}t exactly 13 / 16 digits since 1970, %{sec}t, %{u}t,
// %{cu}t, %{msec_frac}t, %{usec_frac}t, %{begin:format}t and %{end:format}t as named. Several
// time directives must stand together, separated by literal text alone; they form one definition
// and one "timestamp" field. Text directives read up to the pattern character that follows them
// (a blank at the end of the pattern); so every directive but %U%q and %% needs a delimiter
// after it. A blank or tab of the pattern also matches a run of blanks and tabs in the entry.
// Escapes \" \\ \n \r \t stand for their characters in the format.
//
// Contract:
// - Configuration errors are BaseParser::ConfigError with option "format", the format text and a
//   marker under the offending character (and those of the time format). An empty or blank
//   "format" is " empty value is not allowed.".
// - Parse never throws for bad input: an entry that does not fit the pattern gives no fields at
//   all. Text left after the pattern is no error. With "debug" on, each failure, and left-over
//   text, is explained by one warning (repeated-message suppression per case) that shows the entry
//   with a marker where reading stopped. The one exception that can pass is the local-time
//   conversion's std::runtime_error (TimestampFormat.h).
// - One trailing line end is not part of the entry. A string is made only where percent-decoding
//   changed a value.
// - Read-only once configured; a copy (and a derived parser) takes over the compiled format.
#pragma once

#include "common/parsers/FieldParser.h"
#include "common/parsers/TimestampFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CLFParser : public FieldParser {
public:
    // How a time directive is read.
    enum TimeKind { DetectTime = 0, FormattedTime = 1, MillisecondsTime = 2, MicrosecondsTime = 3 };

    static constexpr char kDefaultFormat[] = "%h %l %u %t \"%r\" %s %b";

    CLFParser();
    CLFParser(const CLFParser& other) = default;

    std::shared_ptr<BaseParser> Clone() const override;
    // The generic options, then "format".
    void Configure(Configurator& configurator) override;
    FieldList Parse(std::string_view text) const override;

    // Compiles `format` (UTF-8) and takes it as this parser's format; throws ConfigError (and
    // leaves the parser unchanged).
    void Compile(const std::string& format);

    // The compiled format: literal characters with escapes resolved, each directive as '%', a
    // '{' when it had a name, and its letter.
    const std::string& GetPattern() const { return _pattern; }
    // The time directives rewritten in the "%" language; empty when there are none.
    const std::string& GetTimeDefinition() const { return _timeDefinition; }
    const std::wstring& GetFormatText() const { return _formatText; }
    // One field name per named directive other than t, in format order.
    const std::vector<std::string>& GetNamedFields() const { return _namedFields; }
    TimeKind GetTimeKind() const { return _timeKind; }

private:
    friend class CLFEntryReader;

    std::string _pattern;
    std::string _timeDefinition;
    std::wstring _formatText;
    std::vector<std::string> _namedFields;
    TimestampFormat _timeFormat;
    TimeKind _timeKind = DetectTime;
    // For each byte of _pattern, the byte of the format it came from, so that a diagnostic can
    // mark the format where an entry stopped fitting it.
    std::vector<uint32_t> _patternOrigin;
};
