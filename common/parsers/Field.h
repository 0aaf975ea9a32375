// What parsers return: a parsed value with the span of text it came from, and named fields.
// A span is a view into text owned elsewhere (the log entry, or a string value of an earlier
// field); it never owns bytes and is valid only while that text lives and does not move.
#pragma once

#include "common/core/Value.h"
#include "common/parsers/FieldNodeCache.h"

#include <list>
#include <string>
#include <string_view>
#include <utility>

// One parsed value. A span of length 0 means "no span".
struct ParsedValue {
    ParsedValue() = default;
    explicit ParsedValue(Value value) : value(std::move(value)) {}
    ParsedValue(Value value, std::string_view span) : value(std::move(value)), span(span) {}

    Value value;
    std::string_view span;
};

// One entry of a parser's result. An empty value with a non-empty span stands for the span's
// text (the normal, copy-free form of text cut out of the input).
struct Field {
    Field(const char* name, ParsedValue parsed) : name(name), value(std::move(parsed.value)), span(parsed.span) {}
    Field(std::string name, ParsedValue parsed)
        : name(std::move(name)), value(std::move(parsed.value)), span(parsed.span) {}
    // A span-only text field.
    Field(std::string name, std::string_view span) : name(std::move(name)), span(span) {}

    std::string name;  // UTF-8
    Value value;
    std::string_view span;
};

// Fields in the order a parser produced them; names may repeat. A list, so that fields can be
// spliced between stages without moving the strings that later spans point into. Its nodes are
// recycled per thread (FieldNodeCache.h): a list per entry costs no trip to malloc per field.
using FieldList = std::list<Field, FieldNodeAllocator<Field>>;
