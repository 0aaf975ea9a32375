// The timestamp format engine: the small "%" language in which every timestamp shape of the
// parsers is written (the detection tables, the timestamp parser's and the common-log-format
// parser's "format" options), and the two process-wide caches every timestamp reader uses, the
// local UTC offset and the reference date that completes a timestamp without a year.
//
//     TimestampFormat format("%d/%b/%Y:%H:%M:%S %z");  // throws BaseParser::ConfigError
//     format.CheckRequiredParts();                      // user-given formats only
//     std::string_view text = "10/Oct/2000:13:55:36 -0700 GET /";
//     std::string error;
//     ptime t = format.Parse(text, &error, nullptr);   // 2000-10-10 20:55:36 UTC; text = " GET /"
//
// Contract:
// - Text is UTF-8 in a std::string_view; reading consumes from the front of the view and never
//   looks past its end. Matching allocates nothing unless it writes an error text.
// - Times are UTC with microsecond resolution; a time read without a zone is local time, turned
//   into UTC with the cached local offset. A date without a year gets the year that puts it no
//   more than one day in the future (the reference date is the local date of tomorrow).
// - Only compiling (the constructor, CheckRequiredParts) throws, BaseParser::ConfigError. Match
//   and Parse report failures through their result and the optional error text; the one
//   exception that can pass through them is the std::runtime_error "could not convert calendar
//   time to local time" of the local-time conversion inside the caches.
// - A TimestampFormat is immutable: any number of threads may match with one instance. A fresh
//   value of the two caches is read without a lock; computing one again is serialised by a
//   mutex of each cache.
//
// The specifiers (after expansion; "exactly" means fewer digits fail):
//   %a %A  weekday abbreviation / full name, any case; stores nothing
//   %b %B  month abbreviation / full name, any case            -> month
//   %d %e  day: one optional blank, then one digit after it, else one or two    -> day 1..31
//   %H %I  hour, read as %d                                    -> hour 0..23
//   %m     exactly 2 digits -> month 1..12        %M  exactly 2 digits -> minute 0..59
//   %S     exactly 2 digits -> second 0..59       %Y  exactly 4 digits -> year 1970..2036
//   %y     exactly 2 digits, 00-69 = 2000-2069, 70-99 = 1970-1999 -> year 1970..2036
//   %C %U %V %W %g (2 digits), %G (4), %j (3), %u %w (1): read and ignored
//   %s     1 to 10 digits, seconds since 1970 as a signed 32-bit count: the whole date and time,
//          in UTC
//   %f     '.' or ',' then digits: the first six, as microseconds
//   %p     "AM"/"am" or "PM"/"pm"; applied when the format ends: 12 AM is hour 0, PM adds 12 to
//          an hour below 12 (12 PM stays 12, an hour above 12 is left as it is)
//   %z     "Z"; or an optional blank, then "UTC" or +hh, +hh:mm, +hhmm, +hmm (hours -12..14,
//          minutes 0, 15, 30, 45)
//   %%     a literal '%'
// Shortcuts expanded when compiling: %D = %m/%d/%y, %F = %Y-%m-%d, %R = %H:%M, %T = %H:%M:%S,
// %h = %b, %n = line feed, %t = tab ("%%T" stays a literal percent sign and a T).
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The instant 1970-01-01 00:00:00 UTC.
extern const boost::posix_time::ptime kUnixEpoch;

// The date fields a match filled.
struct DateParts {
    int year = -1;  // -1: not matched
    int month = 0;  // 1..12; 0: not matched
    int day = 0;    // 1..31; 0: not matched
};

// The time-of-day fields a match filled. The caller chooses the start values; the defaults are
// those of TimestampFormat::Parse (the detector starts second at -1 and designator at '\0').
struct TimeParts {
    int hour = -1;    // -1: not matched
    int minute = -1;  // -1: not matched
    int second = 0;
    int fraction = 0;         // microseconds
    int zoneOffset = 0;       // minutes east of UTC, when zoneIsLocal is false
    bool zoneIsLocal = true;  // false once a zone or "%s" was matched
    char designator = ' ';    // 'A' for AM, 'P' for PM, anything else for none
};

class TimestampFormat {
public:
    // The empty format: "no format" to its owner.
    TimestampFormat() = default;
    // Validates and expands `format` (UTF-8); an empty text gives the empty format. Throws
    // BaseParser::ConfigError (head "Invalid timestamp format for ", option "format", message
    // "Cannot parse timestamps with such format:", the format with a marker at the offending
    // character and a hint) for a '%' at the end or an unsupported specifier letter.
    explicit TimestampFormat(std::string_view format);

    bool Empty() const { return _text.empty(); }
    // The expanded format text.
    const std::string& GetText() const { return _text; }

    // Throws BaseParser::ConfigError (option "format", message "Cannot parse timestamps with
    // such format.", head "Cannot find month specifier for ", "... day number ...", "... hour
    // ..." or "... minute ...") when the format cannot make a complete instant. "%s" alone is
    // complete; a year and seconds are not required.
    void CheckRequiredParts() const;

    // Matches the format against the start of `text`, filling the parts it names. On success
    // `text` starts after the matched text (text left over is no error). On failure `text` has
    // been moved by what was consumed (match on a copy) and, when given, `error` holds the
    // message and `errorPosition` the index into GetText() at which matching stopped; give both
    // or neither.
    bool Match(std::string_view& text, DateParts& date, TimeParts& time, std::string* error = nullptr,
               int* errorPosition = nullptr) const;

    // Match from fresh parts, then the instant in UTC: the year from the reference date when
    // none was read, the local offset when no zone was read. Not-a-date-time on failure, with
    // the reason in `error` when given (`errorPosition` is set only by the matching stage).
    boost::posix_time::ptime Parse(std::string_view& text, std::string* error = nullptr,
                                   int* errorPosition = nullptr) const;

private:
    std::string _text;
};

// The year of a date without one: the reference date's year, less one when the date lies after
// the reference date (month and day compared), so that it is at most one day in the future.
int InferYear(const DateParts& reference, int month, int day);

// The instant in UTC of a local or zoned date and time: `date` must be complete, `time` must
// have hour and minute set (a negative second counts as 0). The local offset is
// GetLocalUtcOffset() when time.zoneIsLocal. Not-a-date-time for an impossible calendar date,
// with the date arithmetic's message ("Day of month is not valid for year") in `error`.
boost::posix_time::ptime MakeUtcInstant(const DateParts& date, const TimeParts& time, std::string* error);

// The local wall-clock time minus UTC at `instant`, in whole minutes east of UTC (+330 at
// UTC+5:30). Throws std::runtime_error "could not convert calendar time to local time".
int ComputeLocalUtcOffset(std::time_t instant);
// The local date at `now`, plus one day.
DateParts ComputeReferenceDate(std::time_t now);

// ComputeLocalUtcOffset(now), computed again when a second has passed since the last time.
int GetLocalUtcOffset();
// ComputeReferenceDate(now), computed again when a minute has passed since the last time.
DateParts GetReferenceDate();

// The clocks behind the two caches: a monotonic one that times the refresh periods, and the
// wall clock whose reading is "now". Tests pin them so that nothing depends on today's date.
struct TimestampClocks {
    int64_t (*monotonicNanoseconds)() = nullptr;  // null: the system's coarse monotonic clock
    std::time_t (*now)() = nullptr;               // null: the system's wall clock
};
// Installs `clocks` and empties both caches.
void SetTimestampClocks(const TimestampClocks& clocks);
// Empties both caches, so that the next call computes afresh (after a change of TZ).
void ResetTimestampCaches();
