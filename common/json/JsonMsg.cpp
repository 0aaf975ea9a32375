#include "common/json/JsonMsg.h"

#include "common/platform/TextClass.h"
#include "common/utils/Logger.h"
#include "common/utils/Utf8Repair.h"

#include <stdlib.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

using rapidjson::SizeType;

SizeType JsonLength(std::size_t length) {
    if (length > std::numeric_limits<SizeType>::max()) {
        throw JsonError("Text too long for a JSON value: " + std::to_string(length) + " bytes");
    }
    return static_cast<SizeType>(length);
}

// Passes the document to the writer, repairing what would make the text invalid JSON.
class RepairingHandler {
public:
    using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
    using Ch = char;

    explicit RepairingHandler(Writer& writer) : _writer(writer) {}

    bool Null() { return _writer.Null(); }
    bool Bool(bool value) { return _writer.Bool(value); }
    bool Int(int value) { return _writer.Int(value); }
    bool Uint(unsigned value) { return _writer.Uint(value); }
    bool Int64(std::int64_t value) { return _writer.Int64(value); }
    bool Uint64(std::uint64_t value) { return _writer.Uint64(value); }
    bool Double(double value) { return std::isfinite(value) ? _writer.Double(value) : _writer.Null(); }
    bool RawNumber(const Ch* text, SizeType length, bool copy) { return _writer.RawNumber(text, length, copy); }
    bool String(const Ch* text, SizeType length, bool copy) {
        const std::string_view view(text, length);
        if (IsValidUtf8(view)) {
            return _writer.String(text, length, copy);
        }
        Repair(view);
        return _writer.String(_scratch.data(), JsonLength(_scratch.size()), true);
    }
    bool Key(const Ch* text, SizeType length, bool copy) {
        const std::string_view view(text, length);
        if (IsValidUtf8(view)) {
            return _writer.Key(text, length, copy);
        }
        Repair(view);
        return _writer.Key(_scratch.data(), JsonLength(_scratch.size()), true);
    }
    bool StartObject() { return _writer.StartObject(); }
    bool EndObject(SizeType count) { return _writer.EndObject(count); }
    bool StartArray() { return _writer.StartArray(); }
    bool EndArray(SizeType count) { return _writer.EndArray(count); }

private:
    void Repair(std::string_view text) {
        _scratch.clear();
        AppendRepairedUtf8(text, _scratch);
    }

    Writer& _writer;
    std::string _scratch;
};

const boost::posix_time::ptime& Epoch() {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch;
}

// Passes a reader's events on to a document, with each number, which the reader hands over as
// its text, converted by the C library (correctly rounded) instead of by RapidJSON.
class ExactNumbers {
public:
    using Ch = char;

    explicit ExactNumbers(rapidjson::Document& document) : _document(document) {}

    bool Null() { return _document.Null(); }
    bool Bool(bool value) { return _document.Bool(value); }
    bool Int(int value) { return _document.Int(value); }
    bool Uint(unsigned value) { return _document.Uint(value); }
    bool Int64(std::int64_t value) { return _document.Int64(value); }
    bool Uint64(std::uint64_t value) { return _document.Uint64(value); }
    bool Double(double value) { return _document.Double(value); }
    bool String(const Ch* text, SizeType length, bool copy) { return _document.String(text, length, copy); }
    bool StartObject() { return _document.StartObject(); }
    bool Key(const Ch* text, SizeType length, bool copy) { return _document.Key(text, length, copy); }
    bool EndObject(SizeType members) { return _document.EndObject(members); }
    bool StartArray() { return _document.StartArray(); }
    bool EndArray(SizeType elements) { return _document.EndArray(elements); }

    // The reader has checked the syntax: an optional '-', digits, then maybe a fraction and an
    // exponent.
    bool RawNumber(const Ch* text, SizeType length, bool) {
        const char* end = text + length;
        if (std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
            if (*text == '-') {
                std::int64_t value = 0;
                if (std::from_chars(text, end, value).ec == std::errc()) return _document.Int64(value);
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(text, end, value).ec == std::errc()) return _document.Uint64(value);
            }
        }
        const std::string number(text, length);
        errno = 0;
        const double value = strtod_l(number.c_str(), nullptr, platform::TextLocale());
        if (errno == ERANGE && std::isinf(value)) {
            tooBig = true;
            return false;
        }
        // Beneath the smallest double the nearest one is zero, or a subnormal: both are right.
        return _document.Double(value);
    }

    bool tooBig = false;

private:
    rapidjson::Document& _document;
};

}  // namespace

rapidjson::ParseResult ParseJsonExactly(JsonDocument& document, std::string_view text) {
    rapidjson::ParseResult result;
    auto generator = [&](rapidjson::Document& handler) {
        ExactNumbers exact(handler);
        rapidjson::MemoryStream bytes(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
        result = ReadJson<rapidjson::kParseNumbersAsStringsFlag>(input, exact);
        if (exact.tooBig) result.Set(rapidjson::kParseErrorNumberTooBig, result.Offset());
        return !result.IsError();
    };
    static_cast<rapidjson::Document&>(document).Populate(generator);
    return result;
}

JsonMsg::JsonMsg() : _allocator(_inline, kInlineBytes), _document(&_allocator) {}

std::string JsonMsg::ToString() const {
    rapidjson::StringBuffer buffer(nullptr, 256);
    RepairingHandler::Writer writer(buffer);
    RepairingHandler handler(writer);
    if (!_document.Accept(handler)) {
        throw JsonError("JSON document could not be written");
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

JsonMsg::JsonValue JsonMsg::MakeString(std::string_view text) {
    return JsonValue(text.data(), JsonLength(text.size()), _allocator);
}

JsonMsg::JsonValue& JsonMsg::AddMember(JsonValue& parent, std::string_view name, JsonValue&& value) {
    if (parent.IsArray()) {
        parent.PushBack(value, _allocator);
        return parent[parent.Size() - 1];
    }
    JsonValue key = MakeString(name);
    parent.AddMember(key, value, _allocator);
    return (parent.MemberEnd() - 1)->value;
}

JsonMsg::JsonValue& JsonMsg::AddObject(JsonValue& parent, std::string_view name) {
    return AddMember(parent, name, JsonValue(rapidjson::kObjectType));
}

JsonMsg::JsonValue& JsonMsg::AddArray(JsonValue& parent, std::string_view name) {
    return AddMember(parent, name, JsonValue(rapidjson::kArrayType));
}

JsonMsg::JsonValue& JsonMsg::AddValue(JsonValue& parent, std::string_view name, const Value& value) {
    if (!parent.IsObject()) {
        throw JsonError("JSON member added to a value that is not an object");
    }
    JsonValue& member = AddMember(parent, name, JsonValue());
    ConvertToJSON(value, member);
    return member;
}

JsonMsg::JsonValue& JsonMsg::AddString(JsonValue& parent, std::string_view name, std::string_view text) {
    if (!parent.IsObject()) {
        throw JsonError("JSON member added to a value that is not an object");
    }
    return AddMember(parent, name, MakeString(text));
}

void JsonMsg::ConvertToJSON(const Value& value, JsonValue& target) {
    switch (value.GetType()) {
    case Value::Double: {
        const double number = value.GetDouble();
        if (std::isfinite(number)) {
            target.SetDouble(number);
        } else {
            target.SetNull();
        }
        return;
    }
    case Value::Int64:
        target.SetInt64(value.GetInt64());
        return;
    case Value::UInt64:
        target.SetUint64(value.GetUInt64());
        return;
    case Value::String:
        target = MakeString(value.GetString());
        return;
    case Value::Time: {
        const auto time = value.GetTime();
        if (time.is_special()) {
            target.SetNull();
        } else {
            target.SetInt64((time - Epoch()).total_microseconds() / 1000);
        }
        return;
    }
    case Value::Binary: {
        const auto bytes = value.GetBinary();
        target.SetArray();
        target.Reserve(JsonLength(bytes.size()), _allocator);
        for (const std::uint8_t byte : bytes) {
            target.PushBack(static_cast<int>(static_cast<std::int8_t>(byte)), _allocator);
        }
        return;
    }
    case Value::Empty:
        break;
    }
    LOG_ERROR << "ConvertToJSON: Attribute Value seems to be of unknown type or is EMPTY";
}

Value JsonToValue(const JsonMsg::JsonValue& json) {
    switch (json.GetType()) {
    case rapidjson::kNullType:
        return Value();
    case rapidjson::kFalseType:
        return Value(std::int64_t(0));
    case rapidjson::kTrueType:
        return Value(std::int64_t(1));
    case rapidjson::kStringType:
        return Value(std::string(json.GetString(), json.GetStringLength()));
    case rapidjson::kNumberType:
        if (json.IsDouble()) {
            return Value(json.GetDouble());
        }
        if (json.IsUint64()) {
            return Value(json.GetUint64());
        }
        return Value(json.GetInt64());
    case rapidjson::kObjectType:
        throw std::runtime_error("Object Type is not supported");
    case rapidjson::kArrayType:
        throw std::runtime_error("Array Type is not supported");
    }
    throw std::runtime_error("Unknown JSON type");
}
