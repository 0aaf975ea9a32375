// The trace records of parser execution, written only when a parser's own "debug" is on.
#pragma once

#include "common/parsers/BaseParser.h"
#include "common/utils/HintStream.h"

#include <string>
#include <string_view>

// Wide text of UTF-8 `text` with '"' written as \", CR as \r and LF as \n.
std::wstring EscapeForTrace(std::string_view text);

// "Running parser 'p' on input msg "..."", or "... on 'field' value: "..."" when decoding.
void TraceParserInput(const BaseParser& parser, std::string_view text, const std::string& context);
// The fields a parser's own split returned.
void TraceParserResult(const BaseParser& parser, const FieldList& fields);

// The diagnostic of an input a parser cannot read: "Parser 'p' error:", an empty line, "Failed to
// parse the following input:", an empty line, the input as shown between double quotes with a
// marker at `column` (the opening quote is column 0) carrying `hint`, and an empty line.
HintStream QuotedInputDiagnostic(const BaseParser& parser, std::wstring_view shown, int column,
                                 const std::wstring& hint);
