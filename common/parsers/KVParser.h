// The key=value parser, built-in "kvp": reads key=value pairs out of a line. Keys are the words
// right before an '='; values run to the next delimiter byte, or are enclosed in double quotes with
// backslash escapes. A configured parser lists the keys it wants ("fields", or "*" for every key
// that is a valid field name) and may name its own delimiters ("delimiter"); the automatic parser
// embeds one that takes every valid key.
//
//     [parser|access]
//     base_parser = kvp
//     fields = User, Action       ; keys are matched without regard to case
//     delimiter = "|"             ; quotes keep blanks and allow \" inside; default: \s\r\n\t,;
//
// Contract:
// - Plain values come back as span-only fields pointing into the parsed text (no copy); a quoted
//   value with escapes becomes a string whose span covers the raw text between the quotes. A
//   value missing at the end of the line is a field with no span at all; an empty value before a
//   delimiter ("a=,") or between quotes is a span of length 0 at its place in the text.
// - Field names are the lower-cased keys (mapped through "fields" when listed); a key may occur
//   more than once. Pairs are returned in the order of the line.
// - Bad input never throws: an unterminated quoted value ends the line with the fields before
//   it; unwanted or invalid keys are skipped. With "debug" on, these are reported as warnings with
//   repeated-message suppression.
// - Configuration errors are BaseParser::ConfigError. A parser is only read once configured, and
//   a copy owns its delimiters: it never refers to the parser it was copied from.
#pragma once

#include "common/parsers/ByteSet.h"
#include "common/parsers/FieldParser.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

class KVParser : public FieldParser {
public:
    // The default "delimiter" text: blank, CR, LF, tab, comma and semicolon.
    static constexpr wchar_t kDefaultDelimiterText[] = L"\\s\\r\\n\\t,;";

    // The registry's "kvp": blank, CR, LF, tab, comma and semicolon, no fields (so it can only
    // serve as a base parser).
    KVParser();
    // A parser that takes every key that is a valid field name, with the delimiters of an
    // escaped delimiter text (as the "delimiter" option).
    explicit KVParser(const std::wstring& delimiterText);
    KVParser(const KVParser& other) = default;

    std::shared_ptr<BaseParser> Clone() const override;
    // The generic options, then "fields" and "delimiter".
    void Configure(Configurator& configurator) override;
    // ConfigError (head "Missing required ", option "fields") when no fields are listed and
    // not every key is accepted.
    void Validate() const override;
    FieldList Parse(std::string_view text) const override;

    // Resolves the escapes of a delimiter text (UnescapeDelimiters) and keeps the characters as
    // UTF-8; every byte of them is a delimiter.
    void SetDelimiters(const std::wstring& delimiterText);
    // True with `key` (lower case) replaced by its field name when the pair is wanted.
    bool MapFieldName(std::string& key) const;
    // Index of the double quote that closes a value in `text` (the text after the opening quote):
    // the first one not preceded by an odd number of backslashes (each pair of backslashes is one
    // escaped backslash); when there is none, the last escaped one; -1 when there is no double
    // quote at all.
    int FindClosingQuote(std::string_view text) const;
    // `raw` with each backslash and the byte after it replaced by that byte (a final backslash is
    // dropped); true when at least one such escape was replaced.
    static bool Unescape(std::string_view raw, std::string& out);

    const std::string& GetDelimiters() const { return _delimiters; }
    const std::map<std::string, std::string>& GetFieldNames() const { return _fieldNames; }
    bool AcceptsAll() const { return _acceptAll; }

private:
    std::string _delimiters;  // UTF-8
    // The bytes of _delimiters as flags: scanning looks each byte up instead of searching the
    // string, and a copy carries its own flags.
    ByteSet _delimiterSet;
    std::map<std::string, std::string> _fieldNames;  // key -> field name, both lower case
    bool _acceptAll = false;
};
