// The "json" parser: one log entry is a JSON document whose top level is an object or an array,
// flattened into one field per leaf value. Registered only when the feature switch
// "JSONParser_Feature" is on.
//
// Names: a top-level member is named after its key, a nested member prefix + "_" + key (both
// made usable field names; a member whose name cannot be made one is skipped with everything
// in it), an array element prefix + index ("tags0"), an element of a top-level array "_" +
// index. Values: a string is a span over the text between its quotes, or, when it holds
// escapes, a string of the decoded text with that span; an integer is a signed 64-bit value
// (2^63 to 2^64-1: unsigned) with the span of its digits; other numbers, integers beyond 64
// bits, true, false and null are spans over their text.
//
// Contract: malformed JSON or a top-level scalar gives no fields (with "debug" on, one warning
// record says why). Entries are hostile: the document is read by an iterative reader and
// flattened without recursion, so no nesting depth can exhaust the stack; containers nested more
// than 64 deep give no fields (every name inside them would be longer than the 64 characters an
// event keeps). No options of its own.
#pragma once

#include "common/parsers/FieldParser.h"

#include <memory>
#include <string_view>

class JSONParser : public FieldParser {
public:
    std::shared_ptr<BaseParser> Clone() const override;
    FieldList Parse(std::string_view text) const override;
};
