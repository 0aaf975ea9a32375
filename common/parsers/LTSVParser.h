// The "ltsv" parser: labelled tab-separated values. An entry is a sequence of items separated
// by TAB characters, each a label, a ':' and a value ("host:a.b<TAB>status:200"); every item
// with a non-empty value becomes a text field named after its label (lower-cased and made a
// usable field name), with a span over the value.
//
// Contract: labels are made of ASCII letters, digits, '_', '.' and '-'. An empty or invalid
// label, a label that cannot be made a field name, or the same label twice rejects the whole
// entry (no fields; with "debug" on, one warning record shows the entry with a caret under the
// label). Text without any ':' yields nothing, silently, as does text after the last TAB that
// has no ':'. No options of its own.
#pragma once

#include "common/parsers/FieldParser.h"

#include <memory>
#include <string_view>

class LTSVParser : public FieldParser {
public:
    std::shared_ptr<BaseParser> Clone() const override;
    FieldList Parse(std::string_view text) const override;
};
