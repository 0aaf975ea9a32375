#include "common/core/Value.h"

#include <charconv>
#include <cstdio>

#include <boost/lexical_cast.hpp>

#include "common/core/BinarySerializer.h"
#include "common/utils/StringConv.h"

namespace {

// Kind words of conversion messages; they differ from the type names for the integers.
const char* const kKindWords[] = {"empty", "double", "int64", "uint64", "string", "time", "binary"};

template <typename Integer>
std::string IntegerText(Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

std::string DoubleText(double value) {
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof(buffer), "%.*g", 17, value);
    return std::string(buffer, static_cast<std::size_t>(length));
}

// ISO extended form; fractional seconds only when not zero. Special values take their names.
std::string TimeText(const boost::posix_time::ptime& time, bool withZone) {
    std::string text;
    if (time.is_special()) {
        text = time.is_not_a_date_time() ? "not-a-date-time" : time.is_pos_infinity() ? "+infinity" : "-infinity";
    } else {
        const auto ymd = time.date().year_month_day();
        const auto timeOfDay = time.time_of_day();
        char buffer[40];
        int length =
            std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(ymd.year),
                          static_cast<int>(ymd.month), static_cast<int>(ymd.day), static_cast<int>(timeOfDay.hours()),
                          static_cast<int>(timeOfDay.minutes()), static_cast<int>(timeOfDay.seconds()));
        const auto fraction = timeOfDay.fractional_seconds();
        if (fraction != 0) {
            length += std::snprintf(buffer + length, sizeof(buffer) - length, ".%06d", static_cast<int>(fraction));
        }
        text.assign(buffer, static_cast<std::size_t>(length));
    }
    if (withZone) {
        text += 'Z';
    }
    return text;
}

bool IsAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace

const std::string& Value::TypeName(int type) {
    static const std::string names[] = {"empty",  "double", "integer", "unsigned",
                                        "string", "time",   "binary",  "invalid"};
    return (type >= Empty && type <= Binary) ? names[type] : names[7];
}

void Value::ThrowConversion(const char* target) const {
    throw BadConversion(std::string("Can't convert ") + kKindWords[_content.index()] + " value to " + target);
}

const std::string& Value::GetString() const {
    if (const auto* text = std::get_if<std::string>(&_content)) {
        return *text;
    }
    throw BadConversion("Value content is not a string");
}

double Value::GetDouble() const {
    switch (GetType()) {
    case Double:
        return std::get<double>(_content);
    case Int64:
        return static_cast<double>(std::get<std::int64_t>(_content));
    case UInt64:
        return static_cast<double>(std::get<std::uint64_t>(_content));
    case String:
        return boost::lexical_cast<double>(std::get<std::string>(_content));
    default:
        ThrowConversion("double");
    }
}

std::int64_t Value::GetInt64() const {
    switch (GetType()) {
    case Int64:
        return std::get<std::int64_t>(_content);
    case String:
        return boost::lexical_cast<std::int64_t>(std::get<std::string>(_content));
    default:
        ThrowConversion("int64");
    }
}

std::uint64_t Value::GetUInt64() const {
    switch (GetType()) {
    case UInt64:
        return std::get<std::uint64_t>(_content);
    case String:
        // A leading '-' wraps modulo 2^64, as the lexical cast does.
        return boost::lexical_cast<std::uint64_t>(std::get<std::string>(_content));
    default:
        ThrowConversion("uint64");
    }
}

boost::posix_time::ptime Value::GetTime() const {
    if (const auto* time = std::get_if<boost::posix_time::ptime>(&_content)) {
        return *time;
    }
    ThrowConversion("time");
}

std::vector<std::uint8_t> Value::GetBinary() const {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&_content)) {
        return *bytes;
    }
    ThrowConversion("binary");
}

std::string Value::ToText(bool withZone, const char* binaryTarget) const {
    switch (GetType()) {
    case Empty:
        return std::string();
    case Double:
        return DoubleText(std::get<double>(_content));
    case Int64:
        return IntegerText(std::get<std::int64_t>(_content));
    case UInt64:
        return IntegerText(std::get<std::uint64_t>(_content));
    case String:
        return std::get<std::string>(_content);
    case Time:
        return TimeText(std::get<boost::posix_time::ptime>(_content), withZone);
    case Binary:
        break;
    }
    ThrowConversion(binaryTarget);
}

std::string Value::ToString() const { return ToText(true, "UTF8String"); }

std::string Value::ToTraceString() const { return ToText(false, "string"); }

std::wstring Value::ToWString() const { return utf8_to_wstring(ToString()); }

std::string Value::ToLatin1String() const {
    if (const auto* text = std::get_if<std::string>(&_content)) {
        if (IsAscii(*text)) {
            return *text;
        }
    }
    const std::wstring wide = utf8_to_wstring(ToString());
    std::string latin1;
    latin1.reserve(wide.size());
    for (const wchar_t c : wide) {
        const auto codePoint = static_cast<std::uint32_t>(c);
        if (codePoint > 0xFFFF) {
            // Each half of the UTF-16 surrogate pair keeps its low byte.
            const std::uint32_t offset = codePoint - 0x10000;
            latin1 += static_cast<char>((0xD800 + (offset >> 10)) & 0xFF);
            latin1 += static_cast<char>((0xDC00 + (offset & 0x3FF)) & 0xFF);
        } else {
            latin1 += static_cast<char>(codePoint & 0xFF);
        }
    }
    return latin1;
}

bool Value::operator==(const Value& other) const {
    // Variant equality compares the alternatives with their own ==: doubles as doubles (NaN never
    // equal), times by their tick count.
    return _content == other._content;
}

void Value::Serialize(BinarySerializer& writer) const {
    switch (GetType()) {
    case Empty:
        writer.WriteEmpty();
        break;
    case Double:
        writer.WriteDouble(std::get<double>(_content));
        break;
    case Int64:
        writer.WriteInt64(std::get<std::int64_t>(_content));
        break;
    case UInt64:
        writer.WriteUInt64(std::get<std::uint64_t>(_content));
        break;
    case String:
        writer.WriteString(std::get<std::string>(_content));
        break;
    case Time:
        writer.WriteTime(std::get<boost::posix_time::ptime>(_content));
        break;
    case Binary:
        writer.WriteBinary(std::get<std::vector<std::uint8_t>>(_content));
        break;
    }
}

void Value::Deserialize(BinaryDeserializer& reader) {
    switch (reader.ReadType()) {
    case Empty:
        _content = std::monostate();
        break;
    case Double:
        _content = reader.ReadDouble();
        break;
    case Int64:
        _content = reader.ReadInt64();
        break;
    case UInt64:
        _content = reader.ReadUInt64();
        break;
    case String:
        _content = reader.ReadString();
        break;
    case Time:
        _content = reader.ReadTime();
        break;
    case Binary:
        _content = reader.ReadBinary();
        break;
    default:
        throw BadDeserializer();
    }
}
