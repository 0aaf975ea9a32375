// Timestamp detection: recognises a date-time at the very start of a piece of text without being
// told its format, and returns the instant in UTC with how much text it took.
//
//     std::string_view rest = "2015-01-05 10:20:30.25+02:00 rest";
//     ptime t = DetectTimestamp(rest);   // 2015-01-05 08:20:30.25 UTC; rest = " rest"
//
// What it recognises, in this order (the first date shape that matches wins, even when the time
// after it then fails):
//   dates beginning with a digit: %Y-%m-%d (then 'T', ' ' or ':'), %d/%b/%Y (' ', ':', '-'),
//     %d/%m/%Y (' ', ':', '-'), %Y/%m/%d ('T', ' ', ':', '-'), %d-%b-%Y (' ', ':'),
//     %d-%m-%Y (' ', ':'), %y-%m-%d ('T');
//   other dates, each followed by a blank: %b %d %Y, %a %b %d %Y, %b %d, %a %b %d;
//   then one of the times %H:%M:%S%f%z, %H:%M:%S%f, %H:%M:%S%z, %I:%M:%S %p, %H:%M:%S.
// A date without a year takes a following " YYYY" (1970..2099, delimited) as its year, else the
// year that puts it no more than one day in the future. A time without a zone is local time. The
// timestamp must be followed by the end of the text or a byte of kTimestampDelimiters.
//
// Contract:
// - Never reads past the end of the view and allocates nothing unless it writes an error text.
// - On success `text` starts right after the timestamp and `error` is untouched. On failure the
//   result is not-a-date-time, `error` (when given) holds one of the messages below, and `text`
//   may already have moved past the date: callers that go on scanning work on a copy.
// - Nothing is logged. The only exception that can pass is the std::runtime_error of the local-
//   time conversion inside GetLocalUtcOffset and GetReferenceDate (TimestampFormat.h).
// - Re-entrant: the format tables are built before main and only read.
//
// Failure texts: "No timestamp was received."; "Cannot find date in the timestamp from this
// position."; "Invalid timestamp received. Only date is available. Time is missing."; "None of
// expected delimiters exists between date and time parts of the timestamp string. Expected
// delimiter(s) are: '<the date shape's delimiters>'"; "Cannot find time of day in the timestamp
// from this position."; "Timestamp should be delimited from the text."; and the date
// arithmetic's "Day of month is not valid for year".
#pragma once

#include "common/parsers/ByteSet.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <string>
#include <string_view>

// The bytes that may end a timestamp: BEL to CR (7..13), the blank and the 32 ASCII punctuation
// characters.
inline constexpr ByteSet kTimestampDelimiters("\a\b\t\n\v\f\r !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");

boost::posix_time::ptime DetectTimestamp(std::string_view& text, std::string* error = nullptr);
