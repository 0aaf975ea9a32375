#include "common/parsers/TimestampFormat.h"

#include "common/parsers/BaseParser.h"
#include "common/utils/StringConv.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <time.h>

const boost::posix_time::ptime kUnixEpoch(boost::gregorian::date(1970, 1, 1));

namespace {

using boost::posix_time::ptime;

constexpr char kSupportedSpecifiers[] = "%aAbBCdDeFfgGhHIjmMnpRsStTuUVwWyYz";
constexpr int kMinYear = 1970;
constexpr int kMaxYear = 2036;

const char* const kWeekdayAbbreviations[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char* const kWeekdayNames[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
const char* const kMonthAbbreviations[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                           "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

DateParts CivilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    DateParts date;
    date.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    date.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
    return date;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Where a failed match writes its reason. Messages are composed only when the caller asked for
// them, so a failed attempt costs no allocation.
class MatchError {
public:
    MatchError(std::string* text, int* position) : _text(text), _position(position) {}

    bool Wanted() const { return _text != nullptr; }

    bool Fail(size_t at, const char* message) {
        if (_text != nullptr) *_text = message;
        if (_position != nullptr) *_position = static_cast<int>(at);
        return false;
    }
    template <class Compose>
    bool FailWith(size_t at, Compose compose) {
        if (_text != nullptr) *_text = compose();
        if (_position != nullptr) *_position = static_cast<int>(at);
        return false;
    }

private:
    std::string* _text;
    int* _position;
};

// Takes up to `width` leading digits; returns how many were taken.
int ReadDigits(std::string_view& text, int width, int64_t& value) {
    int count = 0;
    value = 0;
    while (count < width && static_cast<size_t>(count) < text.size() && IsDigit(text[count])) {
        value = value * 10 + (text[count] - '0');
        ++count;
    }
    text.remove_prefix(count);
    return count;
}

// %d, %e, %H, %I: one optional blank, then one digit after a blank, else one or two.
int ReadShortNumber(std::string_view& text, int64_t& value) {
    int width = 2;
    if (!text.empty() && text[0] == ' ') {
        text.remove_prefix(1);
        width = 1;
    }
    return ReadDigits(text, width, value);
}

// Whether `text` begins with `name` (lower case), any letter case.
bool StartsWithName(std::string_view text, const char* name, size_t length) {
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        if ((text[i] | 0x20) != name[i]) return false;
    }
    return true;
}

// The index of the three-letter name `text` begins with, or -1. At least three bytes remain.
template <size_t N>
int MatchAbbreviation(std::string_view& text, const char* const (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (StartsWithName(text, names[i], 3)) {
            text.remove_prefix(3);
            return static_cast<int>(i);
        }
    }
    return -1;
}

template <size_t N>
int MatchFullName(std::string_view& text, const char* const (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
        const size_t length = std::strlen(names[i]);
        if (StartsWithName(text, names[i], length)) {
            text.remove_prefix(length);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The zone reader; on failure `reason` is set to its own message.
bool ReadZone(std::string_view& text, int& offset, const char*& reason, int& badValue) {
    if (!text.empty() && text[0] == 'Z') {
        text.remove_prefix(1);
        offset = 0;
        return true;
    }
    if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    if (text.size() >= 3 && text.compare(0, 3, "UTC") == 0) {
        text.remove_prefix(3);
        offset = 0;
        return true;
    }
    if (text.empty() || (text[0] != '+' && text[0] != '-')) {
        reason = "Neither positive, nor negative sign exists to represent timezone value.";
        return false;
    }
    const int sign = text[0] == '+' ? 1 : -1;
    text.remove_prefix(1);
    int64_t number = 0;
    const int digits = ReadDigits(text, 4, number);
    if (digits < 2) {
        reason = "Invalid timezone which consists of one character is detected.";
        return false;
    }
    int hours = 0;
    int minutes = 0;
    if (digits == 2) {
        hours = static_cast<int>(number) * sign;
        if (!text.empty() && text[0] == ':') {
            text.remove_prefix(1);
            int64_t minuteDigits = 0;
            if (ReadDigits(text, 2, minuteDigits) != 2) {
                reason = "Failed to extract minutes after ':' character for the timezone.";
                return false;
            }
            minutes = static_cast<int>(minuteDigits);
        }
    } else {
        hours = static_cast<int>(number / 100) * sign;
        minutes = static_cast<int>(number % 100);
    }
    if (hours < -12 || hours > 14) {
        reason = "hours";
        badValue = hours;
        return false;
    }
    if (minutes != 0 && minutes != 15 && minutes != 30 && minutes != 45) {
        reason = "minutes";
        badValue = minutes;
        return false;
    }
    offset = hours * 60 + sign * minutes;
    return true;
}

std::string ZoneMessage(const char* reason, int badValue) {
    std::string message = "Unable to find timezone value in the input. ";
    if (std::strcmp(reason, "hours") == 0) {
        message += "Invalid timezone '" + std::to_string(badValue) + "' detected in the timestamp.";
    } else if (std::strcmp(reason, "minutes") == 0) {
        message += "Invalid minute value '" + std::to_string(badValue) + "' extracted for the timezone.";
    } else {
        message += reason;
    }
    message +=
        "\n\t\n\tTimezone value in one of the following formats is expected:\n\t\xC2\xB1hh:mm\n\t\xC2\xB1hhmm\n\t"
        "\xC2\xB1hh\n\tUTC\n\tZ";
    return message;
}

// A two-digit-or-more number read with exactly `width` digits and checked against a range.
struct NumberRule {
    int width;
    int low;
    int high;
    const char* unreadable;
    const char* before;  // the out-of-range message is before + n + after
    const char* after;
};

const NumberRule kMonthRule = {2,
                               1,
                               12,
                               "Unable to find month number in the timestamp.",
                               "Invalid month number '",
                               "' detected in the timestamp."};
const NumberRule kMinuteRule = {2,
                                0,
                                59,
                                "Unable to find minutes in the timestamp.",
                                "Invalid value for minutes '",
                                "' detected in the timestamp."};
const NumberRule kSecondRule = {
    2, 0, 59, "Unable to find seconds in the timestamp", "Invalid value for seconds '", "' detected in the log."};
const NumberRule kYearRule = {4,
                              kMinYear,
                              kMaxYear,
                              "Unable to find year in the timestamp.",
                              "Invalid year '",
                              "' is detected in the timestamp."};
const NumberRule kDayRule = {
    2, 1, 31, "Unable to find day number in the timestamp.", "Invalid day number '", "' detected in the timestamp."};
const NumberRule kHourRule = {
    2, 0, 23, "Unable to find hour in the timestamp.", "Invalid value for hour '", "' detected in the timestamp."};

bool OutOfRange(MatchError& error, size_t at, const NumberRule& rule, int64_t value) {
    return error.FailWith(at, [&] { return rule.before + std::to_string(value) + rule.after; });
}

// Reads a number of exactly rule.width digits within the rule's range.
bool ReadExact(std::string_view& text, const NumberRule& rule, MatchError& error, size_t at, int& out) {
    int64_t value = 0;
    if (ReadDigits(text, rule.width, value) != rule.width) return error.Fail(at, rule.unreadable);
    if (value < rule.low || value > rule.high) return OutOfRange(error, at, rule, value);
    out = static_cast<int>(value);
    return true;
}

// Reads %d, %e, %H or %I.
bool ReadShort(std::string_view& text, const NumberRule& rule, MatchError& error, size_t at, int& out) {
    int64_t value = 0;
    if (ReadShortNumber(text, value) == 0) return error.Fail(at, rule.unreadable);
    if (value < rule.low || value > rule.high) return OutOfRange(error, at, rule, value);
    out = static_cast<int>(value);
    return true;
}

// Reads a number that is only checked for its digits (%C, %g, %G, %j, %u, %U, %V, %w, %W).
bool ReadIgnored(std::string_view& text, int width, char letter, MatchError& error, size_t at) {
    int64_t value = 0;
    if (ReadDigits(text, width, value) == width) return true;
    return error.FailWith(at, [&] {
        return std::string("Non digital value detected in the timestamp for the specifier '") + letter + "'.";
    });
}

// Reads one specifier; `at` is the index of its letter in the format.
bool MatchSpecifier(char letter, size_t at, std::string_view& text, DateParts& date, TimeParts& time,
                    MatchError& error) {
    switch (letter) {
    case '%':
        if (text[0] != '%') return error.Fail(at, "Timestamp is not consistent with format: '%' is expected.");
        text.remove_prefix(1);
        return true;
    case 'a':
        if (text.size() < 3 || MatchAbbreviation(text, kWeekdayAbbreviations) < 0) {
            return error.Fail(at, "Unknown weekday name detected in the timestamp.");
        }
        return true;
    case 'A':
        if (MatchFullName(text, kWeekdayNames) < 0) {
            return error.Fail(at, "Unknown weekday name detected in the timestamp.");
        }
        return true;
    case 'b': {
        const int month = text.size() < 3 ? -1 : MatchAbbreviation(text, kMonthAbbreviations);
        if (month < 0) return error.Fail(at, "Unexpected month name detected in the timestamp.");
        date.month = month + 1;
        return true;
    }
    case 'B': {
        const int month = MatchFullName(text, kMonthNames);
        if (month < 0) return error.Fail(at, "Unexpected month name detected in the timestamp.");
        date.month = month + 1;
        return true;
    }
    case 'd':
    case 'e':
        return ReadShort(text, kDayRule, error, at, date.day);
    case 'H':
    case 'I':
        return ReadShort(text, kHourRule, error, at, time.hour);
    case 'm':
        return ReadExact(text, kMonthRule, error, at, date.month);
    case 'M':
        return ReadExact(text, kMinuteRule, error, at, time.minute);
    case 'S':
        return ReadExact(text, kSecondRule, error, at, time.second);
    case 'Y':
        return ReadExact(text, kYearRule, error, at, date.year);
    case 'y': {
        int64_t value = 0;
        if (ReadDigits(text, 2, value) != 2) {
            return error.Fail(at, "Non digital value detected in the timestamp for the year.");
        }
        value += value < 70 ? 2000 : 1900;
        if (value < kMinYear || value > kMaxYear) return OutOfRange(error, at, kYearRule, value);
        date.year = static_cast<int>(value);
        return true;
    }
    case 'C':
    case 'U':
    case 'V':
    case 'W':
    case 'g':
        return ReadIgnored(text, 2, letter, error, at);
    case 'G':
        return ReadIgnored(text, 4, letter, error, at);
    case 'j':
        return ReadIgnored(text, 3, letter, error, at);
    case 'u':
    case 'w':
        return ReadIgnored(text, 1, letter, error, at);
    case 's': {
        int64_t seconds = 0;
        if (ReadDigits(text, 10, seconds) == 0 || seconds > INT32_MAX) {
            return error.Fail(at, "Failed to parse time represented in seconds.");
        }
        const int64_t days = seconds / 86400;
        const int64_t rest = seconds % 86400;
        date = CivilFromDays(days);
        time.hour = static_cast<int>(rest / 3600);
        time.minute = static_cast<int>(rest / 60 % 60);
        time.second = static_cast<int>(rest % 60);
        time.zoneOffset = 0;
        time.zoneIsLocal = false;
        return true;
    }
    case 'f': {
        if (text[0] != '.' && text[0] != ',') {
            return error.Fail(at, "Dot or comma character is expected before fraction in the timestamp.");
        }
        text.remove_prefix(1);
        int digits = 0;
        int fraction = 0;
        while (!text.empty() && IsDigit(text[0])) {
            if (digits < 6) fraction = fraction * 10 + (text[0] - '0');
            ++digits;
            text.remove_prefix(1);
        }
        if (digits == 0) return error.Fail(at, "Failed to retrieve fractional seconds.");
        for (int missing = digits; missing < 6; ++missing) fraction *= 10;
        time.fraction = fraction;
        return true;
    }
    case 'p':
        if (text.size() >= 2 && (text.compare(0, 2, "AM") == 0 || text.compare(0, 2, "am") == 0)) {
            time.designator = 'A';
        } else if (text.size() >= 2 && (text.compare(0, 2, "PM") == 0 || text.compare(0, 2, "pm") == 0)) {
            time.designator = 'P';
        } else {
            return error.Fail(at, "Failed to retrieve time designation.");
        }
        text.remove_prefix(2);
        return true;
    case 'z': {
        const char* reason = "";
        int badValue = 0;
        int offset = 0;
        if (!ReadZone(text, offset, reason, badValue)) {
            return error.FailWith(at, [&] { return ZoneMessage(reason, badValue); });
        }
        time.zoneOffset = offset;
        time.zoneIsLocal = false;
        return true;
    }
    default:
        return true;  // a letter without a reading of its own reads nothing
    }
}

std::string Expand(std::string_view format) {
    std::string expanded;
    expanded.reserve(format.size() + 16);
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            expanded += format[i];
            continue;
        }
        const char letter = format[++i];
        switch (letter) {
        case 'D':
            expanded += "%m/%d/%y";
            break;
        case 'F':
            expanded += "%Y-%m-%d";
            break;
        case 'R':
            expanded += "%H:%M";
            break;
        case 'T':
            expanded += "%H:%M:%S";
            break;
        case 'h':
            expanded += "%b";
            break;
        case 'n':
            expanded += '\n';
            break;
        case 't':
            expanded += '\t';
            break;
        default:
            // "%%" is one unit: the letter after it is literal text and is never expanded.
            expanded += '%';
            expanded += letter;
        }
    }
    return expanded;
}

// Bytes of the UTF-8 sequence that begins with `lead` (1 for a byte that cannot begin one).
size_t SequenceLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0 && byte < 0xF8) return 4;
    if (byte >= 0xE0) return byte < 0xF0 ? 3 : 1;
    if (byte >= 0xC0) return 2;
    return 1;
}

[[noreturn]] void ThrowFormatError(std::string_view format, size_t byteIndex, std::wstring hint) {
    // The marker is placed in characters of the shown text, not bytes.
    const int position = static_cast<int>(utf8_to_wstring(format.data(), byteIndex).size());
    throw BaseParser::ConfigError(L"Invalid timestamp format for ", L"format",
                                  "Cannot parse timestamps with such format:", std::string(format), position,
                                  std::move(hint));
}

void Validate(std::string_view format) {
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 == format.size()) {
            ThrowFormatError(format, format.size(), L"Timestamp format specifier was expected after '%' character.");
        }
        const char letter = format[++i];
        if (std::strchr(kSupportedSpecifiers, letter) == nullptr || letter == '\0') {
            std::wstring shown =
                utf8_to_wstring(format.data() + i, std::min(SequenceLength(letter), format.size() - i));
            if (shown.empty()) shown = L"\uFFFD";
            ThrowFormatError(format, i, L"Format specifier '" + shown + L"' is not supported.");
        }
    }
}

// A cached value and when it was computed. Readers of a fresh value take no lock: every reader
// of a timestamp without a zone or a year comes here, once per log entry. The value is kept as
// one 64-bit word (Pack/Unpack) so that it can be read without the lock; a reader that sees
// the new time also sees the new value (or a newer one).
constexpr int64_t kNeverComputed = INT64_MIN;

template <class T>
struct TimedCache {
    std::mutex mutex;  // serialises computing
    std::atomic<int64_t> computedAt{kNeverComputed};
    std::atomic<int64_t> value{0};
};

int64_t Pack(int offset) { return offset; }
void Unpack(int64_t packed, int& offset) { offset = static_cast<int>(packed); }
int64_t Pack(const DateParts& date) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(date.year)) << 32 |
                                static_cast<uint64_t>(static_cast<uint32_t>(date.month) & 0xFFFF) << 16 |
                                (static_cast<uint32_t>(date.day) & 0xFFFF));
}
void Unpack(int64_t packed, DateParts& date) {
    const auto bits = static_cast<uint64_t>(packed);
    date.year = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
    date.month = static_cast<int>(bits >> 16 & 0xFFFF);
    date.day = static_cast<int>(bits & 0xFFFF);
}

TimedCache<int>& OffsetCache() {
    static TimedCache<int> cache;
    return cache;
}

TimedCache<DateParts>& ReferenceDateCache() {
    static TimedCache<DateParts> cache;
    return cache;
}

// The coarse monotonic clock: periods of a second and a minute need no finer tick than its few
// milliseconds, and it is read without the cost of the precise one (twice per log entry).
int64_t SteadyNanoseconds() {
    struct timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::time_t WallClockNow() { return std::time(nullptr); }

std::atomic<int64_t (*)()> g_monotonicClock{&SteadyNanoseconds};
std::atomic<std::time_t (*)()> g_wallClock{&WallClockNow};

bool IsFresh(int64_t computedAt, int64_t now, int64_t periodNanoseconds) {
    return computedAt != kNeverComputed && now - computedAt < periodNanoseconds;
}

template <class T, class Compute>
T ReadCache(TimedCache<T>& cache, int64_t periodNanoseconds, Compute compute) {
    T result{};
    if (IsFresh(cache.computedAt.load(std::memory_order_acquire), g_monotonicClock.load(std::memory_order_relaxed)(),
                periodNanoseconds)) {
        Unpack(cache.value.load(std::memory_order_relaxed), result);
        return result;
    }
    std::lock_guard<std::mutex> lock(cache.mutex);
    const int64_t now = g_monotonicClock.load(std::memory_order_relaxed)();
    if (IsFresh(cache.computedAt.load(std::memory_order_relaxed), now, periodNanoseconds)) {
        Unpack(cache.value.load(std::memory_order_relaxed), result);
        return result;
    }
    result = compute(g_wallClock.load(std::memory_order_relaxed)());
    cache.value.store(Pack(result), std::memory_order_relaxed);
    cache.computedAt.store(now, std::memory_order_release);
    return result;
}

template <class T>
void Invalidate(TimedCache<T>& cache) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.computedAt.store(kNeverComputed, std::memory_order_release);
}

struct tm LocalTime(std::time_t instant) {
    struct tm local {};
    if (localtime_r(&instant, &local) == nullptr) {
        throw std::runtime_error("could not convert calendar time to local time");
    }
    return local;
}

}  // namespace

TimestampFormat::TimestampFormat(std::string_view format) {
    if (format.empty()) return;
    Validate(format);
    _text = Expand(format);
}

void TimestampFormat::CheckRequiredParts() const {
    // Specifiers are looked for as units, so that an escaped "%%m" is no month.
    bool present[256] = {};
    for (size_t i = 0; i + 1 < _text.size(); ++i) {
        if (_text[i] == '%') present[static_cast<unsigned char>(_text[++i])] = true;
    }
    const auto has = [&](char letter) { return present[static_cast<unsigned char>(letter)]; };
    const auto fail = [](const wchar_t* head) {
        throw BaseParser::ConfigError(head, L"format", "Cannot parse timestamps with such format.");
    };
    if (has('s')) return;
    if (!has('b') && !has('B') && !has('m')) fail(L"Cannot find month specifier for ");
    if (!has('d') && !has('e')) fail(L"Cannot find day number specifier for ");
    if (has('H') || has('I')) {
        if (!has('M')) fail(L"Cannot find minute specifier for ");
    } else {
        fail(L"Cannot find hour specifier for ");
    }
}

bool TimestampFormat::Match(std::string_view& text, DateParts& date, TimeParts& time, std::string* error,
                            int* errorPosition) const {
    MatchError failure(error, errorPosition);
    const size_t size = _text.size();
    size_t i = 0;
    while (i < size) {
        if (text.empty()) {
            return failure.Fail(i,
                                "Received timestamp and the format are inconsistent. Cannot evaluate all specifiers "
                                "mentioned in the format.");
        }
        const char expected = _text[i];
        if (expected != '%' || i + 1 == size) {
            if (text[0] != expected) {
                return failure.FailWith(i, [&] {
                    return std::string("'") + expected + "' was expected but '" + text[0] + "' encountered instead.";
                });
            }
            text.remove_prefix(1);
            ++i;
            continue;
        }
        if (!MatchSpecifier(_text[i + 1], i + 1, text, date, time, failure)) return false;
        i += 2;
    }
    // The designator is applied once the whole time is read. An hour past noon is left as it is:
    // "13:30 PM" is 13:30, not half past one the next day.
    if (time.hour >= 0) {
        if (time.designator == 'A' && time.hour == 12) {
            time.hour = 0;
        } else if (time.designator == 'P' && time.hour < 12) {
            time.hour += 12;
        }
    }
    return true;
}

ptime TimestampFormat::Parse(std::string_view& text, std::string* error, int* errorPosition) const {
    DateParts date;
    TimeParts time;
    if (!Match(text, date, time, error, errorPosition)) return ptime(boost::posix_time::not_a_date_time);
    if (date.year < 0) date.year = InferYear(GetReferenceDate(), date.month, date.day);

    const char* missing = nullptr;
    if (date.month == 0) {
        missing = "Neither month name nor month number exists in the timestamp.";
    } else if (date.day == 0) {
        missing = "Day number is missing from the timestamp.";
    } else if (time.hour == -1) {
        missing = "Hour is missing from the timestamp.";
    } else if (time.minute == -1) {
        missing = "Minutes are missing from the timestamp.";
    }
    if (missing != nullptr) {
        if (error != nullptr) *error = missing;
        return ptime(boost::posix_time::not_a_date_time);
    }
    return MakeUtcInstant(date, time, error);
}

int InferYear(const DateParts& reference, int month, int day) {
    const bool afterReference = reference.month < month || (reference.month == month && reference.day < day);
    return afterReference ? reference.year - 1 : reference.year;
}

ptime MakeUtcInstant(const DateParts& date, const TimeParts& time, std::string* error) {
    const int offset = time.zoneIsLocal ? GetLocalUtcOffset() : time.zoneOffset;

    const char* invalid = nullptr;
    if (date.year < 1400 || date.year > 9999) {
        invalid = "Year is out of valid range: 1400..9999";
    } else if (date.month < 1 || date.month > 12) {
        invalid = "Month number is out of range 1..12";
    } else if (date.day < 1 || date.day > 31) {
        invalid = "Day of month value is out of range 1..31";
    } else if (date.day > DaysInMonth(date.year, date.month)) {
        invalid = "Day of month is not valid for year";
    }
    if (invalid != nullptr) {
        if (error != nullptr) *error = invalid;
        return ptime(boost::posix_time::not_a_date_time);
    }

    const int64_t days = DaysFromCivil(date.year, date.month, date.day);
    const int64_t seconds = days * 86400 + int64_t(time.hour) * 3600 + int64_t(time.minute) * 60 +
                            (time.second > 0 ? time.second : 0) - int64_t(offset) * 60;
    return kUnixEpoch + boost::posix_time::microseconds(seconds * 1000000 + time.fraction);
}

int ComputeLocalUtcOffset(std::time_t instant) {
    // tm_gmtoff is the local wall-clock time minus UTC at this very instant.
    return static_cast<int>(LocalTime(instant).tm_gmtoff / 60);
}

DateParts ComputeReferenceDate(std::time_t now) {
    // The local date-time 24 hours ahead is the same clock time on the next calendar day.
    const struct tm local = LocalTime(now);
    return CivilFromDays(DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) + 1);
}

int GetLocalUtcOffset() { return ReadCache(OffsetCache(), 1000000000LL, ComputeLocalUtcOffset); }

DateParts GetReferenceDate() { return ReadCache(ReferenceDateCache(), 60000000000LL, ComputeReferenceDate); }

void SetTimestampClocks(const TimestampClocks& clocks) {
    g_monotonicClock.store(clocks.monotonicNanoseconds != nullptr ? clocks.monotonicNanoseconds : &SteadyNanoseconds);
    g_wallClock.store(clocks.now != nullptr ? clocks.now : &WallClockNow);
    ResetTimestampCaches();
}

void ResetTimestampCaches() {
    Invalidate(OffsetCache());
    Invalidate(ReferenceDateCache());
}
