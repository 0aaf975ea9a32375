// The typed value of an event field and of every filter-expression constant and result: one of
// seven kinds held by value, with strict getters and the text forms the rest of the system uses.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

class BinarySerializer;
class BinaryDeserializer;

class Value {
public:
    // The numbers are part of the binary form.
    enum Type { Empty = 0, Double = 1, Int64 = 2, UInt64 = 3, String = 4, Time = 5, Binary = 6 };

    class BadConversion : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // A stored kind outside the seven.
    class BadDeserializer : public std::exception {};

    Value() noexcept = default;
    Value(double value) noexcept : _content(value) {}
    // Signed integers make an Int64, unsigned ones a UInt64 (bool and char promote to int).
    Value(int value) noexcept : _content(std::int64_t(value)) {}
    Value(long value) noexcept : _content(std::int64_t(value)) {}
    Value(long long value) noexcept : _content(std::int64_t(value)) {}
    Value(unsigned value) noexcept : _content(std::uint64_t(value)) {}
    Value(unsigned long value) noexcept : _content(std::uint64_t(value)) {}
    Value(unsigned long long value) noexcept : _content(std::uint64_t(value)) {}
    Value(std::string value) noexcept : _content(std::move(value)) {}
    Value(const char* value) : _content(std::string(value)) {}
    Value(std::string_view value) : _content(std::string(value)) {}
    Value(const boost::posix_time::ptime& value) noexcept : _content(value) {}
    Value(std::vector<std::uint8_t>&& value) noexcept : _content(std::move(value)) {}

    Type GetType() const noexcept { return static_cast<Type>(_content.index()); }

    // The type name of a kind number, "invalid" for any other number.
    static const std::string& TypeName(int type);
    const std::string& GetTypeName() const { return TypeName(GetType()); }

    // Throws BadConversion unless the value is a string.
    const std::string& GetString() const;

    // Numeric getters convert strictly. A string is parsed with boost::lexical_cast, whose
    // boost::bad_lexical_cast escapes on refusal; other refusals throw BadConversion.
    double GetDouble() const;
    std::int64_t GetInt64() const;
    std::uint64_t GetUInt64() const;
    boost::posix_time::ptime GetTime() const;
    std::vector<std::uint8_t> GetBinary() const;

    // UTF-8 text; a time is ISO extended with a trailing "Z". Throws BadConversion for binary.
    std::string ToString() const;
    std::wstring ToWString() const;
    // One byte per UTF-16 unit of the text, cut to its low eight bits; pure ASCII strings pass as
    // they are.
    std::string ToLatin1String() const;
    // As ToString, but a time has no "Z".
    std::string ToTraceString() const;

    // Same kind and equal content; different kinds are never equal.
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    void Serialize(BinarySerializer& writer) const;
    // Reads one tagged item into this value; throws BadDeserializer for a kind above 6.
    void Deserialize(BinaryDeserializer& reader);

private:
    // Alternative order follows Type.
    using Content = std::variant<std::monostate, double, std::int64_t, std::uint64_t, std::string,
                                 boost::posix_time::ptime, std::vector<std::uint8_t>>;

    [[noreturn]] void ThrowConversion(const char* target) const;
    std::string ToText(bool withZone, const char* binaryTarget) const;

    Content _content;
};
