// A parser whose own split yields one value; usable only as a field decoder, where its value
// becomes a field named after the decoded field.
#pragma once

#include "common/parsers/BaseParser.h"

#include <string>
#include <string_view>

class ValueParser : public BaseParser {
public:
    // One field named `context` holding the parsed value, or none when the value is empty.
    FieldList Execute(std::string_view text, const std::string& context) const override;
    virtual ParsedValue Parse(std::string_view text) const = 0;
};
