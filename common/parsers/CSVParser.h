// The "csv" parser: one log entry is a row of values separated by a delimiter, optionally in
// double quotes, named by position after the "fields" option.
//
// Contract: the row must hold exactly as many values as "fields" names; a row with fewer or more
// values, an unclosed quote or a line break in an unquoted value gives no fields at all (with
// "debug" on, one warning record says why). Values come back as spans into the entry; a quoted
// value is the text between its quotes, and a string is made only when it holds doubled quotes
// (each pair becomes one quote). A column whose configured name is empty is dropped. Blanks at
// both ends of values are trimmed by FieldParser::Execute afterwards.
//
// Options: "fields" (required; comma-separated names, at least two, not all empty) and
// "delimiter" (default ","; matched as a whole sequence; escapes \s \t ... as for
// UnescapeDelimiters; a value in double quotes is taken without them, which is how a blank is
// written). Example section:
//     [parser|web.csv]
//     base_parser = csv
//     fields = time, level, "message"
//     delimiter = \t
#pragma once

#include "common/parsers/FieldParser.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CSVParser : public FieldParser {
public:
    CSVParser() = default;
    CSVParser(const CSVParser& other) = default;

    std::shared_ptr<BaseParser> Clone() const override;
    void Configure(Configurator& configurator) override;
    void Validate() const override;
    FieldList Parse(std::string_view text) const override;

    const std::vector<std::string>& GetFields() const { return _fields; }
    const std::string& GetDelimiter() const { return _delimiter; }

private:
    void ConfigureFields(const std::wstring& value);
    void ConfigureDelimiter(const std::wstring& value);
    // Whether the delimiter starts at `position` (< text size); where it next starts from `from`.
    bool DelimiterAt(std::string_view text, size_t position) const;
    size_t FindDelimiter(std::string_view text, size_t from) const;

    std::vector<std::string> _fields;  // lower-case UTF-8; empty: the column is skipped
    std::string _delimiter = ",";      // UTF-8
};
