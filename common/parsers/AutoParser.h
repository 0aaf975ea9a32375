// The automatic parser, built-in "auto": the default parser for log lines whose layout nobody
// described. It looks for a date-time near the start of the line without being told its format
// (DetectTimestamp at the line start and after each delimiter, within the first 214 bytes) and
// reads key=value pairs from the text before and after it with an embedded key-value parser
// that takes every valid key.
//
//     "host=web1 time=2016-03-04 10:11:12 status=ok"
//         -> host[web1], status[ok], timestamp = 2016-03-04 10:11:12 local time, in UTC
//
// Contract:
// - Fields: those of the text before the timestamp (only when it is longer than 3 bytes, after
//   dropping a blank and then an '=' right before the timestamp), those of the text after it, then
//   "timestamp" holding the time, without a span. Without a timestamp the whole line is key=value
//   text. Text fields are spans into the line.
// - Bad input never throws; the one exception that can pass is the local-time conversion's
//   std::runtime_error (TimestampFormat.h).
// - No options of its own; the generic ones apply once, to the whole result. A copy is
//   independent of the parser it was copied from.
#pragma once

#include "common/parsers/ByteSet.h"
#include "common/parsers/FieldParser.h"
#include "common/parsers/KVParser.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <memory>
#include <string_view>

class AutoParser : public FieldParser {
public:
    AutoParser();
    AutoParser(const AutoParser& other) = default;

    std::shared_ptr<BaseParser> Clone() const override;
    FieldList Parse(std::string_view text) const override;

    // The first date-time within the first 214 bytes of `text`, at its start or right after a
    // delimiter, with more than 14 bytes from there to the end of those 214; `text` is then set
    // to the bytes of the date-time text. Not-a-date-time when there is none.
    boost::posix_time::ptime FindTimestamp(std::string_view& text) const;
    // Whether `text` (at least 15 bytes) may begin a date: a month or weekday name, or 1 (not 0),
    // 2 or 4 ("19.." or "20..") digits followed by a blank, '-' or '/'. Digits followed by
    // anything else are skipped (at most 5): the view's start moves past them.
    static bool CouldStartDate(std::string_view& text);
    // Whether the first three bytes of `text` (at least 3) are a month or weekday abbreviation,
    // any case.
    static bool IsMonthOrWeekdayName(std::string_view text);

private:
    KVParser _kvParser;
    ByteSet _delimiterSet;
    ByteSet _dateStartSet;
};
