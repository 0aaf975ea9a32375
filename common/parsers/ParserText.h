// Small text routines that several parsers share: configured field names, delimiter escapes,
// line ends, display escapes and the "timestamp" field.
#pragma once

#include "common/parsers/BaseParser.h"
#include "common/parsers/Field.h"
#include "common/utils/StringUtils.h"  // EscapeLineBreaks

#include <cstddef>
#include <string>
#include <string_view>

// White space at both ends removed, as the fixed text locale classifies it.
std::wstring_view TrimWhiteSpace(std::wstring_view text);

// A configured field name made usable: characters other than letters, digits, kana and '_'
// become '_', a name that does not begin with a letter, kana or '_' gets a leading '_'; lower-
// cased UTF-8. Logs a trace record when that changed more than case; throws ConfigError
// (option `option`) when the result is still not a valid field name.
std::string SanitizeConfigFieldName(const BaseParser& parser, const std::wstring& name, const wchar_t* option);

// The characters of a "delimiter" option: escapes \" \' \\ \a \b \f \n \r \s \t \v resolved;
// raw control characters, unescaped quotes and unknown escapes throw ConfigError.
std::wstring UnescapeDelimiters(const std::wstring& text);

// The option `name` trimmed of white space at both ends; false when the section does not have it.
// Throws ConfigError (head "Invalid ", message " empty value is not allowed.") when it is blank.
bool GetNonBlankOption(BaseParser::Configurator& configurator, const wchar_t* name, std::wstring& value);

// The number of bytes of the UTF-8 character that begins `text` (1 for a byte that begins none),
// at most the size of `text`, which must not be empty.
size_t CharacterLength(std::string_view text);

// Moves `end` back over one line end (LF or CR LF) just before it. Throws std::out_of_range
// when the byte before `end` is not inside `text`.
void TrimLineEnd(std::string_view text, size_t& end);

// Appends a field named "timestamp" holding `value` with its span.
void AppendTimestampField(FieldList& fields, const ParsedValue& value);
