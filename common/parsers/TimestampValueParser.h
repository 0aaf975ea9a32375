// The timestamp parser, built-in "timestamp": turns the text of one field into a time. With a
// "format" option it reads the text with that "%" format (TimestampFormat.h); without one it
// detects the timestamp (TimestampDetector.h). It yields a single value, so it serves only as a
// field decoder, where the decoded field takes the time in place of its text:
//
//     [parser|access]
//     base_parser = kvp
//     fields = time, user
//     field_decoder = {"time":"logtime"}
//     [parser|logtime]
//     base_parser = timestamp
//     format = %d.%m.%Y %H:%M       ; optional; blanks only count as none
//
// Contract:
// - Parse returns a time Value (UTC, microseconds) without a span; text after the timestamp is
//   ignored. Text that cannot be read gives an empty value, so the field keeps its text; with
//   "debug" on, a warning shows the text with a marker where reading stopped ("Cannot parse
//   timestamp. ").
// - Configuration errors are BaseParser::ConfigError from the format engine (bad specifier,
//   missing month, day, hour or minute). The options are "debug" and "format".
// - Read-only once configured; a copy keeps the format but not debug or the name.
#pragma once

#include "common/parsers/TimestampFormat.h"
#include "common/parsers/ValueParser.h"

#include <memory>
#include <string_view>

class TimestampValueParser : public ValueParser {
public:
    TimestampValueParser() = default;
    TimestampValueParser(const TimestampValueParser& other) = default;

    std::shared_ptr<BaseParser> Clone() const override;
    void Configure(Configurator& configurator) override;
    // Never throws; without a format it notes at debug level that the format is detected.
    void Validate() const override;
    ParsedValue Parse(std::string_view text) const override;

    // Whether the timestamp is detected rather than read with a format.
    bool AutoDetects() const { return _autoDetect; }
    const TimestampFormat& GetFormat() const { return _format; }

private:
    TimestampFormat _format;
    bool _autoDetect = true;
};
