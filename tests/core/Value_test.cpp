#include "common/core/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <type_traits>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>

namespace {

using boost::gregorian::date;
using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

static_assert(std::is_nothrow_move_constructible_v<Value>);
static_assert(std::is_nothrow_move_assignable_v<Value>);

std::string DoubleText(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof(buffer), "%.17g", value);
    return buffer;
}

std::string BytesText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char buffer[4];
    for (const auto byte : bytes) {
        std::snprintf(buffer, sizeof(buffer), "%02X", byte);
        text += buffer;
    }
    return text;
}

// The result of a getter as text, or "!" followed by the BadConversion message.
std::string Outcome(const std::function<std::string()>& getter) {
    try {
        return getter();
    } catch (const Value::BadConversion& e) {
        return std::string("!") + e.what();
    }
}

const ptime kTime(date(2020, 1, 2), hours(3) + minutes(4) + seconds(5));

TEST(ValueTest, ConstructorsPickTheKind) {
    struct Case {
        const char* name;
        Value value;
        Value::Type type;
    };
    std::vector<std::uint8_t> bytes{1, 2};
    const Case cases[] = {
        {"default", Value(), Value::Empty},
        {"double", Value(1.5), Value::Double},
        {"float", Value(1.5f), Value::Double},
        {"int", Value(-1), Value::Int64},
        {"long", Value(-1L), Value::Int64},
        {"long long", Value(-1LL), Value::Int64},
        {"int64_t", Value(std::int64_t(-1)), Value::Int64},
        {"bool", Value(true), Value::Int64},
        {"unsigned", Value(1u), Value::UInt64},
        {"unsigned long", Value(1ul), Value::UInt64},
        {"unsigned long long", Value(1ull), Value::UInt64},
        {"uint64_t", Value(std::uint64_t(1)), Value::UInt64},
        {"std::string", Value(std::string("a")), Value::String},
        {"literal", Value("a"), Value::String},
        {"string_view", Value(std::string_view("a")), Value::String},
        {"ptime", Value(kTime), Value::Time},
        {"bytes", Value(std::move(bytes)), Value::Binary},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.GetType(), c.type) << c.name;
    }
    EXPECT_EQ(Value(-1).GetInt64(), -1);
    EXPECT_EQ(Value(std::numeric_limits<unsigned long long>::max()).GetUInt64(),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(Value(std::string_view("abc", 2)).GetString(), "ab");
}

TEST(ValueTest, GettersConvertStrictly) {
    struct Case {
        Value value;
        // double, int64, uint64, time, binary, string
        std::string expected[6];
    };
    const Case cases[] = {
        {Value(),
         {"!Can't convert empty value to double", "!Can't convert empty value to int64",
          "!Can't convert empty value to uint64", "!Can't convert empty value to time",
          "!Can't convert empty value to binary", "!Value content is not a string"}},
        {Value(3.0),
         {"3", "!Can't convert double value to int64", "!Can't convert double value to uint64",
          "!Can't convert double value to time", "!Can't convert double value to binary",
          "!Value content is not a string"}},
        {Value(7),
         {"7", "7", "!Can't convert int64 value to uint64", "!Can't convert int64 value to time",
          "!Can't convert int64 value to binary", "!Value content is not a string"}},
        {Value(7u),
         {"7", "!Can't convert uint64 value to int64", "7", "!Can't convert uint64 value to time",
          "!Can't convert uint64 value to binary", "!Value content is not a string"}},
        {Value("42"),
         {"42", "42", "42", "!Can't convert string value to time", "!Can't convert string value to binary", "42"}},
        {Value(kTime),
         {"!Can't convert time value to double", "!Can't convert time value to int64",
          "!Can't convert time value to uint64", "2020-01-02T03:04:05", "!Can't convert time value to binary",
          "!Value content is not a string"}},
        {Value(std::vector<std::uint8_t>{0x01, 0xFE}),
         {"!Can't convert binary value to double", "!Can't convert binary value to int64",
          "!Can't convert binary value to uint64", "!Can't convert binary value to time", "01FE",
          "!Value content is not a string"}},
    };
    for (const auto& c : cases) {
        const Value& v = c.value;
        SCOPED_TRACE(v.GetTypeName());
        EXPECT_EQ(Outcome([&] { return DoubleText(v.GetDouble()); }), c.expected[0]);
        EXPECT_EQ(Outcome([&] { return std::to_string(v.GetInt64()); }), c.expected[1]);
        EXPECT_EQ(Outcome([&] { return std::to_string(v.GetUInt64()); }), c.expected[2]);
        EXPECT_EQ(Outcome([&] { return boost::posix_time::to_iso_extended_string(v.GetTime()); }), c.expected[3]);
        EXPECT_EQ(Outcome([&] { return BytesText(v.GetBinary()); }), c.expected[4]);
        EXPECT_EQ(Outcome([&] { return v.GetString(); }), c.expected[5]);
    }
}

TEST(ValueTest, IntegersConvertToTheNearestDouble) {
    EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).GetDouble(), 18446744073709551616.0);
    EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).GetDouble(), -9223372036854775808.0);
    EXPECT_EQ(Value(std::int64_t(9007199254740993)).GetDouble(), 9007199254740992.0);
}

TEST(ValueTest, StringsParseAsTheLexicalCastAccepts) {
    const char* refused = "refused";
    struct Case {
        std::string text;
        std::string asDouble;
        std::string asInt64;
        std::string asUInt64;
    };
    const Case cases[] = {
        {"42", "42", "42", "42"},
        {"+42", "42", "42", "42"},
        {"007", "7", "7", "7"},
        {" 42", refused, refused, refused},
        {"42 ", refused, refused, refused},
        {"\t42", refused, refused, refused},
        {"", refused, refused, refused},
        {"+", refused, refused, refused},
        {"-", refused, refused, refused},
        {"+-1", refused, refused, refused},
        {"4.2e1", "42", refused, refused},
        {"1.5", "1.5", refused, refused},
        {"-2.5E-1", "-0.25", refused, refused},
        {"1e", refused, refused, refused},
        {"1E", refused, refused, refused},
        {"1e+", refused, refused, refused},
        {"1e-", refused, refused, refused},
        {"1+", refused, refused, refused},
        {"1-", refused, refused, refused},
        {"0x10", refused, refused, refused},
        {"1,5", refused, refused, refused},
        {"-1", "-1", "-1", "18446744073709551615"},
        {"-42", "-42", "-42", "18446744073709551574"},
        {"9223372036854775807", "9.2233720368547758e+18", "9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9.2233720368547758e+18", refused, "9223372036854775808"},
        {"-9223372036854775808", "-9.2233720368547758e+18", "-9223372036854775808", "9223372036854775808"},
        {"-9223372036854775809", "-9.2233720368547758e+18", refused, "9223372036854775807"},
        {"18446744073709551615", "1.8446744073709552e+19", refused, "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e+19", refused, refused},
        {"inf", "inf", refused, refused},
        {"+INF", "inf", refused, refused},
        {"-Infinity", "-inf", refused, refused},
        {"infin", refused, refused, refused},
        {"NaN", "nan", refused, refused},
        {"-nan", "-nan", refused, refused},
        {"1e400", refused, refused, refused},
    };
    auto outcome = [](const std::function<std::string()>& getter) -> std::string {
        try {
            return getter();
        } catch (const boost::bad_lexical_cast& e) {
            EXPECT_STREQ(e.what(), "bad lexical cast: source type value could not be interpreted as target");
            return "refused";
        }
    };
    for (const auto& c : cases) {
        const Value v(c.text);
        EXPECT_EQ(outcome([&] { return DoubleText(v.GetDouble()); }), c.asDouble) << '"' << c.text << '"';
        EXPECT_EQ(outcome([&] { return std::to_string(v.GetInt64()); }), c.asInt64) << '"' << c.text << '"';
        EXPECT_EQ(outcome([&] { return std::to_string(v.GetUInt64()); }), c.asUInt64) << '"' << c.text << '"';
    }
}

TEST(ValueTest, TextForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Value value;
        std::string text;
        std::string trace;
    };
    const Case cases[] = {
        {Value(), "", ""},
        {Value(0.5), "0.5", "0.5"},
        {Value(0.1), "0.10000000000000001", "0.10000000000000001"},
        {Value(3.0), "3", "3"},
        {Value(-0.0), "-0", "-0"},
        {Value(1e21), "1e+21", "1e+21"},
        {Value(1e-7), "9.9999999999999995e-08", "9.9999999999999995e-08"},
        {Value(inf), "inf", "inf"},
        {Value(-inf), "-inf", "-inf"},
        {Value(nan), "nan", "nan"},
        {Value(std::copysign(nan, -1.0)), "-nan", "-nan"},
        {Value(-5), "-5", "-5"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", "-9223372036854775808"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615", "18446744073709551615"},
        {Value("caf\xC3\xA9\n"), "caf\xC3\xA9\n", "caf\xC3\xA9\n"},
        {Value(kTime), "2020-01-02T03:04:05Z", "2020-01-02T03:04:05"},
        {Value(kTime + microseconds(250)), "2020-01-02T03:04:05.000250Z", "2020-01-02T03:04:05.000250"},
        {Value(ptime(date(1400, 1, 1))), "1400-01-01T00:00:00Z", "1400-01-01T00:00:00"},
        {Value(ptime(date(9999, 12, 31), hours(23) + minutes(59) + seconds(59) + microseconds(999999))),
         "9999-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999999"},
        {Value(ptime(boost::posix_time::not_a_date_time)), "not-a-date-timeZ", "not-a-date-time"},
        {Value(ptime(boost::posix_time::pos_infin)), "+infinityZ", "+infinity"},
        {Value(ptime(boost::posix_time::neg_infin)), "-infinityZ", "-infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToString(), c.text);
        EXPECT_EQ(c.value.ToTraceString(), c.trace);
    }
}

TEST(ValueTest, BinaryHasNoText) {
    const Value v(std::vector<std::uint8_t>{1});
    EXPECT_EQ(Outcome([&] { return v.ToString(); }), "!Can't convert binary value to UTF8String");
    EXPECT_EQ(Outcome([&] { return v.ToTraceString(); }), "!Can't convert binary value to string");
    EXPECT_EQ(Outcome([&] { return v.ToLatin1String(); }), "!Can't convert binary value to UTF8String");
    EXPECT_EQ(Outcome([&] {
                  v.ToWString();
                  return std::string();
              }),
              "!Can't convert binary value to UTF8String");
}

TEST(ValueTest, WideText) {
    EXPECT_EQ(Value("a\xC3\xA9\xF0\x9F\x98\x80").ToWString(), L"a\u00E9\U0001F600");
    EXPECT_EQ(Value(7).ToWString(), L"7");
    EXPECT_EQ(Value(kTime).ToWString(), L"2020-01-02T03:04:05Z");
}

TEST(ValueTest, Latin1TextKeepsTheLowByteOfEachUtf16Unit) {
    struct Case {
        const char* name;
        Value value;
        std::string latin1;
    };
    const Case cases[] = {
        {"ASCII unchanged", Value("abc\x7F"), "abc\x7F"},
        {"Latin-1 letter", Value("caf\xC3\xA9"), std::string("caf\xE9")},
        {"beyond Latin-1 loses the high byte", Value("\xE2\x82\xAC"), "\xAC"},
        {"beyond the BMP gives both surrogate halves", Value("\xF0\x9F\x98\x80"), std::string("\x3D\x00", 2)},
        {"invalid UTF-8 is dropped",
         Value("a\xFF"
               "b"),
         "ab"},
        {"integer", Value(7), "7"},
        {"time", Value(kTime), "2020-01-02T03:04:05Z"},
        {"empty", Value(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToLatin1String(), c.latin1) << c.name;
    }
}

TEST(ValueTest, TypeNames) {
    const std::pair<int, const char*> names[] = {
        {-1, "invalid"}, {0, "empty"}, {1, "double"}, {2, "integer"}, {3, "unsigned"},
        {4, "string"},   {5, "time"},  {6, "binary"}, {7, "invalid"}, {255, "invalid"},
    };
    for (const auto& [type, name] : names) {
        EXPECT_EQ(Value::TypeName(type), name) << type;
    }
    EXPECT_EQ(Value(1u).GetTypeName(), "unsigned");
    EXPECT_EQ(Value().GetTypeName(), "empty");
}

TEST(ValueTest, EqualityNeedsTheSameKindAndContent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Value left;
        Value right;
        bool equal;
    };
    const Case cases[] = {
        {"empty values", Value(), Value(), true},
        {"int64 and uint64", Value(1), Value(1u), false},
        {"int64 and double", Value(1), Value(1.0), false},
        {"empty and empty string", Value(), Value(""), false},
        {"number and its text", Value(1), Value("1"), false},
        {"equal int64", Value(-3), Value(-3LL), true},
        {"different uint64", Value(3u), Value(4u), false},
        {"zero and negative zero", Value(0.0), Value(-0.0), true},
        {"NaN", Value(nan), Value(nan), false},
        {"equal strings", Value("a\xC3\xA9"), Value(std::string("a\xC3\xA9")), true},
        {"different strings", Value("a"), Value("b"), false},
        {"equal bytes", Value(std::vector<std::uint8_t>{1, 2}), Value(std::vector<std::uint8_t>{1, 2}), true},
        {"prefix bytes", Value(std::vector<std::uint8_t>{1}), Value(std::vector<std::uint8_t>{1, 2}), false},
        {"equal times", Value(kTime), Value(kTime), true},
        {"times a microsecond apart", Value(kTime), Value(kTime + microseconds(1)), false},
        {"not-a-date-time", Value(ptime()), Value(ptime()), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.name;
        EXPECT_EQ(c.left != c.right, !c.equal) << c.name;
    }
}

TEST(ValueTest, CopiesAreIndependent) {
    Value original("text");
    Value copy = original;
    original = Value(5);
    EXPECT_EQ(copy.GetString(), "text");
    Value moved = std::move(copy);
    EXPECT_EQ(moved.GetString(), "text");
}

}  // namespace
