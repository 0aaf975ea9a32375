// Timestamp detection and the timestamp format engine: the input is a format text, a NUL, and a
// text to read (without a NUL, all of it is the text and the format is empty). The text is the
// input's own tail, so that a read past its end leaves the input's block. Detection and
// matching must leave the view inside the text, report every failure with a message (and, for
// matching, a place inside the format), and never throw; compiling a format may throw only
// its configuration error, whose marker must stand inside the format.
#include "common/parsers/BaseParser.h"
#include "common/parsers/TimestampDetector.h"
#include "common/parsers/TimestampFormat.h"
#include "fuzz/FuzzSupport.h"

#include <functional>
#include <optional>
#include <string_view>

namespace {

// The view is still a tail of `text`: it started inside it and kept its end.
bool IsTailOf(std::string_view view, std::string_view text) {
    return std::less_equal<const char*>()(text.data(), view.data()) &&
           view.data() + view.size() == text.data() + text.size();
}

void CheckConfigError(const BaseParser::ConfigError& error) {
    FUZZ_CHECK(*error.what() != '\0');
    if (!error.GetText().empty()) {
        FUZZ_CHECK(error.GetPosition() >= 0 && size_t(error.GetPosition()) <= error.GetText().size());
    }
    error.Log();
}

void Detect(std::string_view text) {
    std::string_view quiet = text;
    const boost::posix_time::ptime found = DetectTimestamp(quiet);
    FUZZ_CHECK(IsTailOf(quiet, text));

    std::string_view told = text;
    std::string error;
    FUZZ_CHECK(DetectTimestamp(told, &error) == found);
    FUZZ_CHECK(IsTailOf(told, text));
    if (found.is_not_a_date_time()) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    FUZZ_CHECK(!found.is_special());
    FUZZ_CHECK(error.empty());
    FUZZ_CHECK(told == quiet && told.size() < text.size());
    FUZZ_CHECK(told.empty() || kTimestampDelimiters.Contains(told[0]));
}

void Read(const TimestampFormat& format, std::string_view text) {
    std::string_view matched = text;
    DateParts date;
    TimeParts time;
    std::string error;
    int position = -1;
    if (format.Match(matched, date, time, &error, &position)) {
        FUZZ_CHECK(error.empty());
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(position >= 0 && size_t(position) <= format.GetText().size());
    }
    FUZZ_CHECK(IsTailOf(matched, text));

    std::string_view parsed = text;
    error.clear();
    const boost::posix_time::ptime instant = format.Parse(parsed, &error, &position);
    FUZZ_CHECK(IsTailOf(parsed, text));
    if (instant.is_not_a_date_time()) {
        FUZZ_CHECK(!error.empty());
    } else {
        FUZZ_CHECK(!instant.is_special());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::PinTimestampClock();
    fuzz::DiscardConsoleOutput();

    fuzz::Input input(data, size);
    const std::string_view formatText = input.TakeUntil('\0');
    const std::string_view text = input.RestView();
    Detect(text);

    std::optional<TimestampFormat> format;
    try {
        format.emplace(formatText);
    } catch (const BaseParser::ConfigError& error) {
        CheckConfigError(error);
        return 0;
    }
    try {
        format->CheckRequiredParts();
    } catch (const BaseParser::ConfigError& error) {
        CheckConfigError(error);
    }
    Read(*format, text);
    return 0;
}
