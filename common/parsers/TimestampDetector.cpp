#include "common/parsers/TimestampDetector.h"

#include "common/parsers/TimestampFormat.h"

namespace {

using boost::posix_time::ptime;

// One date shape and the characters that may stand between it and the time.
struct DateFormatEntry {
    TimestampFormat format;
    std::string_view delimiters;
};

// Built before main, read-only afterwards.
const DateFormatEntry kNumericDateFormats[] = {
    {TimestampFormat("%Y-%m-%d"), "T :"},  {TimestampFormat("%d/%b/%Y"), " :-"}, {TimestampFormat("%d/%m/%Y"), " :-"},
    {TimestampFormat("%Y/%m/%d"), "T :-"}, {TimestampFormat("%d-%b-%Y"), " :"},  {TimestampFormat("%d-%m-%Y"), " :"},
    {TimestampFormat("%y-%m-%d"), "T"},
};

const DateFormatEntry kMonthNameDateFormats[] = {
    {TimestampFormat("%b %d %Y"), " "},
    {TimestampFormat("%a %b %d %Y"), " "},
    {TimestampFormat("%b %d"), " "},
    {TimestampFormat("%a %b %d"), " "},
};

// The times of day "%H:%M:%S%f%z", "%H:%M:%S%f", "%H:%M:%S%z", "%I:%M:%S %p" and "%H:%M:%S", tried
// in this order. They share their start (%I reads as %H), so that is read once and only the
// endings are tried after it.
const TimestampFormat kTimeOfDayStart("%H:%M:%S");
const TimestampFormat kTimeOfDayEndings[] = {
    TimestampFormat("%f%z"), TimestampFormat("%f"), TimestampFormat("%z"), TimestampFormat(" %p"), TimestampFormat(""),
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

ptime Fail(std::string* error, const char* message) {
    if (error != nullptr) *error = message;
    return ptime(boost::posix_time::not_a_date_time);
}

// The first entry of `table` whose date matches the start of `text`; `text` then starts after
// the date.
template <size_t N>
const DateFormatEntry* MatchDate(const DateFormatEntry (&table)[N], std::string_view& text, DateParts& date) {
    for (const DateFormatEntry& entry : table) {
        std::string_view attempt = text;
        DateParts parts;
        TimeParts unused;
        if (entry.format.Match(attempt, parts, unused)) {
            text = attempt;
            date = parts;
            return &entry;
        }
    }
    return nullptr;
}

// A year written after the time ("Jan 05 10:20:30 2014"): a blank, four digits in 1970..2099
// and then the end or a delimiter.
bool ReadTrailingYear(std::string_view& text, int& year) {
    if (text.size() < 5 || text[0] != ' ') return false;
    int value = 0;
    for (size_t i = 1; i < 5; ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + (text[i] - '0');
    }
    if (text.size() > 5 && !kTimestampDelimiters.Contains(text[5])) return false;
    if (value < 1970 || value > 2099) return false;
    year = value;
    text.remove_prefix(5);
    return true;
}

}  // namespace

ptime DetectTimestamp(std::string_view& text, std::string* error) {
    if (text.empty()) return Fail(error, "No timestamp was received.");

    DateParts date;
    const DateFormatEntry* entry =
        IsDigit(text[0]) ? MatchDate(kNumericDateFormats, text, date) : MatchDate(kMonthNameDateFormats, text, date);
    if (entry == nullptr) return Fail(error, "Cannot find date in the timestamp from this position.");
    if (text.empty()) return Fail(error, "Invalid timestamp received. Only date is available. Time is missing.");
    if (entry->delimiters.find(text[0]) == std::string_view::npos) {
        if (error != nullptr) {
            *error =
                "None of expected delimiters exists between date and time parts of the timestamp string. Expected "
                "delimiter(s) are: '" +
                std::string(entry->delimiters) + "'";
        }
        return ptime(boost::posix_time::not_a_date_time);
    }
    text.remove_prefix(1);

    TimeParts time;
    bool found = false;
    TimeParts start;
    start.second = -1;
    start.designator = '\0';
    DateParts unused;
    std::string_view afterStart = text;  // a failure leaves `text` where the time was looked for
    if (kTimeOfDayStart.Match(afterStart, unused, start)) {
        for (const TimestampFormat& ending : kTimeOfDayEndings) {
            std::string_view attempt = afterStart;
            TimeParts parts = start;
            if (ending.Match(attempt, unused, parts) && parts.hour >= 0 && parts.minute >= 0 && parts.second >= 0) {
                text = attempt;
                time = parts;
                found = true;
                break;
            }
        }
    }
    if (!found) return Fail(error, "Cannot find time of day in the timestamp from this position.");

    if (date.year < 0 && !ReadTrailingYear(text, date.year)) {
        date.year = InferYear(GetReferenceDate(), date.month, date.day);
    }
    if (!text.empty() && !kTimestampDelimiters.Contains(text[0])) {
        return Fail(error, "Timestamp should be delimited from the text.");
    }
    return MakeUtcInstant(date, time, error);
}
