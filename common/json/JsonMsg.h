// A JSON document under construction (an event for the ingestion API, a request body) with the
// few operations that add members and render it as compact text, and the mapping between
// Values and JSON values both ways.
#pragma once

#include "common/core/Value.h"
#include "common/json/RapidJson.h"

#include <cstddef>
#include <string>
#include <string_view>

class JsonMsg {
public:
    using Allocator = rapidjson::MemoryPoolAllocator<>;
    using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, Allocator>;

    JsonMsg();
    // The allocator points into the message itself.
    JsonMsg(const JsonMsg&) = delete;
    JsonMsg& operator=(const JsonMsg&) = delete;

    // The document's root value; null until something is written into it.
    JsonValue& Root() noexcept { return _document; }
    const JsonValue& Root() const noexcept { return _document; }
    // Every value put into the document must come from this allocator.
    Allocator& GetAllocator() noexcept { return _allocator; }

    // The whole document as compact UTF-8 JSON. Ill-formed UTF-8 in strings and names is
    // written with U+FFFD in its place, control characters escaped, and a double JSON cannot
    // hold (NaN, infinities) written as null, so the text is always valid JSON.
    std::string ToString() const;

    // Each adds a member (names are copied; an existing member of the same name is not looked
    // for) and returns the new member's value. With an array parent AddObject and AddArray
    // append and ignore the name; other parents must be objects (JsonError otherwise).
    JsonValue& AddObject(JsonValue& parent, std::string_view name);
    JsonValue& AddArray(JsonValue& parent, std::string_view name);
    // An empty value gives null, after the error line of ConvertToJSON.
    JsonValue& AddValue(JsonValue& parent, std::string_view name, const Value& value);
    JsonValue& AddString(JsonValue& parent, std::string_view name, std::string_view text);

    // Sets `target` (a value of this document) to the JSON form of `value`: numbers as they
    // are, a string copied, a time as signed milliseconds since 1970-01-01 (truncated toward
    // zero; a not-a-date-time or infinite time gives null), binary data as an array of signed
    // bytes, a NaN or infinite double as null. An empty value logs an error and leaves `target`
    // as it was.
    void ConvertToJSON(const Value& value, JsonValue& target);

private:
    // A string value holding a copy of `text`; JsonError when the text is too long for a JSON
    // value (4 GiB).
    JsonValue MakeString(std::string_view text);
    JsonValue& AddMember(JsonValue& parent, std::string_view name, JsonValue&& value);

    // The first block of the document's memory; larger documents take more from the heap.
    static constexpr std::size_t kInlineBytes = 4096;
    alignas(std::max_align_t) char _inline[kInlineBytes];
    Allocator _allocator;
    rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator> _document;
};

// A JSON value read from configuration as a Value: null empty, false and true the signed
// integers 0 and 1, a string copied, an integer that is not negative unsigned, another integer
// signed, any other number a double. Objects, arrays and anything else throw
// std::runtime_error.
Value JsonToValue(const JsonMsg::JsonValue& json);

// Reads a JSON text into `document` without recursion, so that no nesting can exhaust the
// stack, with every number read exactly: an integer that fits 64 bits keeps its integer kind,
// any other number is the nearest double, and one beyond the range of a double is the error
// kParseErrorNumberTooBig. (RapidJSON 1.1.0's own full-precision reading misreads numbers such
// as 0e100 or those with long significands, and reaches undefined behaviour on them.) Returns
// the parse result; on an error the document is left as it was.
rapidjson::ParseResult ParseJsonExactly(JsonDocument& document, std::string_view text);
