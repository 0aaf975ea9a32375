#include "common/core/BinarySerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/core/Value.h"

namespace {

using boost::gregorian::date;
using boost::posix_time::microseconds;
using boost::posix_time::ptime;

// "22 7F" -> the bytes 0x22 0x7F.
std::string Bytes(const std::string& hex) {
    std::string bytes;
    std::istringstream in(hex);
    unsigned byte;
    while (in >> std::hex >> byte) {
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    char buffer[4];
    for (const char c : bytes) {
        std::snprintf(buffer, sizeof(buffer), "%02X", static_cast<unsigned char>(c));
        hex += hex.empty() ? "" : " ";
        hex += buffer;
    }
    return hex;
}

constexpr std::int64_t kDay = 86400000000LL;

std::int64_t TickCount(const ptime& time) {
    return static_cast<std::int64_t>(time.date().day_number()) * kDay + time.time_of_day().total_microseconds();
}

// A time item with the tick count as it stands.
std::string TimeItem(std::int64_t ticks) {
    std::string bytes = "25";
    char buffer[4];
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<unsigned>((static_cast<std::uint64_t>(ticks) >> (8 * i)) & 0xFF);
        std::snprintf(buffer, sizeof(buffer), " %02X", byte);
        bytes += buffer;
    }
    return bytes;
}

std::string Serialized(const Value& value) {
    std::ostringstream out;
    BinarySerializer writer(out);
    value.Serialize(writer);
    return out.str();
}

Value Deserialized(const std::string& bytes) {
    std::istringstream in(bytes);
    BinaryDeserializer reader(in);
    Value value;
    value.Deserialize(reader);
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof()) << "bytes left over";
    return value;
}

const std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
const std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
const std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();

TEST(BinarySerializerTest, WritesMinimalFormsAndReadsThemBack) {
    struct Case {
        Value value;
        std::string hex;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {Value(), "00"},
        // Signed integers: the fewest bytes that keep the sign; seven bytes are written as eight.
        {Value(0), "02"},
        {Value(1), "22 01"},
        {Value(-1), "22 FF"},
        {Value(127), "22 7F"},
        {Value(128), "42 80 00"},
        {Value(-128), "22 80"},
        {Value(-129), "42 7F FF"},
        {Value(32767), "42 FF 7F"},
        {Value(32768), "62 00 80 00"},
        {Value(-32769), "62 FF 7F FF"},
        {Value(std::int64_t(1) << 31), "A2 00 00 00 80 00"},
        {Value((std::int64_t(1) << 47) - 1), "C2 FF FF FF FF FF 7F"},
        {Value(-(std::int64_t(1) << 47)), "C2 00 00 00 00 00 80"},
        {Value(std::int64_t(1) << 47), "E2 00 00 00 00 00 80 00 00"},
        {Value(std::int64_t(1) << 48), "E2 00 00 00 00 00 00 01 00"},
        {Value(-(std::int64_t(1) << 47) - 1), "E2 FF FF FF FF FF 7F FF FF"},
        {Value(kInt64Max), "E2 FF FF FF FF FF FF FF 7F"},
        {Value(kInt64Min), "E2 00 00 00 00 00 00 00 80"},
        // Unsigned integers: up to the highest non-zero byte.
        {Value(0u), "03"},
        {Value(255u), "23 FF"},
        {Value(256u), "43 00 01"},
        {Value(65535u), "43 FF FF"},
        {Value(65536u), "63 00 00 01"},
        {Value(std::uint64_t(1) << 40), "C3 00 00 00 00 00 01"},
        {Value((std::uint64_t(1) << 48) - 1), "C3 FF FF FF FF FF FF"},
        {Value(std::uint64_t(1) << 48), "E3 00 00 00 00 00 00 01 00"},
        {Value(std::uint64_t(1) << 63), "E3 00 00 00 00 00 00 00 80"},
        {Value(kUInt64Max), "E3 FF FF FF FF FF FF FF FF"},
        {Value(0.0), "01"},
        {Value(1.0), "21 00 00 00 00 00 00 F0 3F"},
        {Value(-2.5), "21 00 00 00 00 00 00 04 C0"},
        {Value(-inf), "21 00 00 00 00 00 00 F0 FF"},
        {Value(""), "04"},
        {Value("abc"), "24 03 61 62 63"},
        {Value(std::vector<std::uint8_t>()), "06"},
        {Value(std::vector<std::uint8_t>{0x00, 0xFF}), "26 02 00 FF"},
        {Value(ptime()), "05"},
        {Value(ptime(date(1970, 1, 1))), "25 00 80 A8 83 3D 26 ED 02"},
        {Value(ptime(date(1970, 1, 1)) + microseconds(1)), "25 01 80 A8 83 3D 26 ED 02"},
        {Value(ptime(boost::posix_time::pos_infin)), "25 FF FF FF FF FF FF FF 7F"},
        {Value(ptime(boost::posix_time::neg_infin)), "25 00 00 00 00 00 00 00 80"},
    };
    for (const auto& c : cases) {
        const std::string bytes = Serialized(c.value);
        EXPECT_EQ(Hex(bytes), c.hex) << c.value.GetTypeName() << ' ' << c.value.ToTraceString();
        EXPECT_EQ(Deserialized(bytes), c.value) << c.hex;
    }
}

TEST(BinarySerializerTest, DoublesThatDoNotCompareEqualToThemselves) {
    // -0.0 takes the zero form and comes back as +0.0; NaN keeps its bits.
    const Value negativeZero = Deserialized(Serialized(Value(-0.0)));
    EXPECT_EQ(Hex(Serialized(Value(-0.0))), "01");
    EXPECT_FALSE(std::signbit(negativeZero.GetDouble()));

    const double nan = -std::numeric_limits<double>::quiet_NaN();
    const Value back = Deserialized(Serialized(Value(nan)));
    EXPECT_TRUE(std::isnan(back.GetDouble()));
    EXPECT_EQ(std::signbit(back.GetDouble()), std::signbit(nan));
}

TEST(BinarySerializerTest, TimesRoundTripToTheMicrosecond) {
    const ptime times[] = {
        ptime(date(1400, 1, 1)),
        ptime(date(2020, 1, 2), boost::posix_time::hours(3) + microseconds(250)),
        ptime(date(9999, 12, 31), boost::posix_time::hours(24) - microseconds(1)),
    };
    for (const auto& time : times) {
        EXPECT_EQ(Deserialized(Serialized(Value(time))).GetTime(), time) << time;
    }
}

TEST(BinarySerializerTest, LengthFieldGrowsAtEachBoundary) {
    struct Case {
        std::size_t length;
        std::string header;
    };
    // The last case needs four length bytes: the writer uses the size code that holds it.
    const Case cases[] = {
        {1, "24 01"},        {255, "24 FF"},         {256, "44 00 01"},         {300, "44 2C 01"},
        {65535, "44 FF FF"}, {65536, "64 00 00 01"}, {16777215, "64 FF FF FF"}, {16777216, "84 00 00 00 01"},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'x');
        const std::string bytes = Serialized(Value(text));
        const std::size_t headerSize = (c.header.size() + 1) / 3;
        EXPECT_EQ(Hex(bytes.substr(0, headerSize)), c.header) << c.length;
        EXPECT_EQ(bytes.size(), headerSize + c.length) << c.length;
        EXPECT_EQ(Deserialized(bytes).GetString(), text) << c.length;
    }
    // Byte vectors share the layout with their own type.
    std::vector<std::uint8_t> large(16777216, 0xAB);
    const Value binary{std::vector<std::uint8_t>(large)};
    const std::string bytes = Serialized(binary);
    EXPECT_EQ(Hex(bytes.substr(0, 5)), "86 00 00 00 01");
    EXPECT_EQ(Deserialized(bytes).GetBinary(), large);
    EXPECT_EQ(Hex(Serialized(Value(std::vector<std::uint8_t>(256, 0)))).substr(0, 8), "46 00 01");
}

TEST(BinarySerializerTest, ReaderAcceptsLongerFormsThanTheWriterUses) {
    struct Case {
        std::string hex;
        Value value;
    };
    const Case cases[] = {
        {"42 FF 00", Value(255)},
        {"42 FF FF", Value(-1)},
        {"C2 00 00 00 00 00 80", Value(-(std::int64_t(1) << 47))},
        {"E2 FF FF FF FF FF FF FF FF", Value(-1)},
        {"63 01 00 00", Value(1u)},
        {"E3 80 00 00 00 00 00 00 00", Value(128u)},
        {"84 03 00 00 00 61 62 63", Value("abc")},
        {"46 01 00 7F", Value(std::vector<std::uint8_t>{0x7F})},
        {"00", Value()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Deserialized(Bytes(c.hex)), c.value) << c.hex;
    }
}

TEST(BinarySerializerTest, WriterOperationsMatchTheValueForms) {
    std::ostringstream out;
    BinarySerializer writer(out);
    writer.WriteInt64(-129);
    writer.WriteUInt64(256);
    writer.WriteDouble(1.0);
    writer.WriteString("abc");
    writer.WriteBinary({0x01});
    writer.WriteTime(ptime());
    writer.WriteEmpty();
    EXPECT_EQ(Hex(out.str()), "42 7F FF 43 00 01 21 00 00 00 00 00 00 F0 3F 24 03 61 62 63 26 01 01 05 00");

    std::istringstream in(out.str());
    BinaryDeserializer reader(in);
    EXPECT_EQ(reader.ReadType(), 2);
    EXPECT_EQ(reader.ReadInt64(), -129);
    EXPECT_EQ(reader.ReadTaggedUInt64(), 256u);
    EXPECT_EQ(reader.ReadType(), 1);
    EXPECT_EQ(reader.ReadDouble(), 1.0);
    EXPECT_EQ(reader.ReadType(), 4);
    EXPECT_EQ(reader.ReadString(), "abc");
    EXPECT_EQ(reader.ReadType(), 6);
    EXPECT_EQ(reader.ReadBinary(), std::vector<std::uint8_t>{0x01});
    EXPECT_EQ(reader.ReadType(), 5);
    EXPECT_TRUE(reader.ReadTime().is_not_a_date_time());
    EXPECT_EQ(reader.ReadType(), 0);
}

// Each case runs its steps in order; the last one must throw the message.
TEST(BinarySerializerTest, ReaderRefusesOutOfOrderAndMalformedItems) {
    using Step = std::function<void(BinaryDeserializer&)>;
    const Step type = [](BinaryDeserializer& r) { r.ReadType(); };
    const Step int64 = [](BinaryDeserializer& r) { r.ReadInt64(); };
    const Step uint64 = [](BinaryDeserializer& r) { r.ReadUInt64(); };
    const Step dbl = [](BinaryDeserializer& r) { r.ReadDouble(); };
    const Step str = [](BinaryDeserializer& r) { r.ReadString(); };
    const Step bin = [](BinaryDeserializer& r) { r.ReadBinary(); };
    const Step time = [](BinaryDeserializer& r) { r.ReadTime(); };
    const Step tagged = [](BinaryDeserializer& r) { r.ReadTaggedUInt64(); };
    struct Case {
        const char* name;
        std::string hex;
        std::vector<Step> steps;
        std::string message;
    };
    const Case cases[] = {
        {"data before its tag", "22 01", {int64}, "Data type must be read first."},
        {"string before any tag", "24 01 61", {str}, "Data type must be read first."},
        {"data read twice", "22 01 22 01", {type, int64, int64}, "Data type must be read first."},
        {"string data of an integer tag", "22 01", {type, str}, "Data type mismatch."},
        {"signed data of an unsigned tag", "23 01", {type, int64}, "Data type mismatch."},
        {"bytes data of a string tag", "24 01 61", {type, bin}, "Data type mismatch."},
        {"double data of an empty tag", "00", {type, dbl}, "Data type mismatch."},
        {"second tag before the data", "22 01", {type, type}, "Previous data not deserialized."},
        {"string size code 5", "A4 01 00 00 00 00 61", {type, str}, "Invalid data store type."},
        {"bytes size code 7", "E6", {type, bin}, "Invalid data store type."},
        {"double size code 2", "41 00 00", {type, dbl}, "Invalid data store type."},
        {"time size code 2", "45", {type, time}, "Invalid data store type."},
        // Only the calendar's years (and the two infinities) make times that can be used.
        {"time at tick 0", TimeItem(0), {type, time}, "Invalid data store type."},
        {"time before 1400",
         TimeItem(TickCount(ptime(date(1400, 1, 1))) - 1),
         {type, time},
         "Invalid data store type."},
        {"time after 9999",
         TimeItem(TickCount(ptime(date(9999, 12, 31))) + kDay),
         {type, time},
         "Invalid data store type."},
        {"time of a negative count", TimeItem(-1), {type, time}, "Invalid data store type."},
        {"not-a-date-time written as a count",
         TimeItem(std::numeric_limits<std::int64_t>::max() - 1),
         {type, time},
         "Invalid data store type."},
        {"tagged unsigned over a signed item", "22 01", {tagged}, "Binary deserialize error: uint64_t type expected"},
        {"tagged unsigned over a pending tag", "23 01 23 01", {type, tagged}, "Previous data not deserialized."},
        {"no input", "", {type}, "Unexpected end of data."},
        {"missing integer bytes", "E2 01 02 03", {type, int64}, "Unexpected end of data."},
        {"missing unsigned bytes", "43 01", {tagged}, "Unexpected end of data."},
        {"missing double bytes", "21 00 00", {type, dbl}, "Unexpected end of data."},
        {"missing time bytes", "25 00", {type, time}, "Unexpected end of data."},
        {"missing length bytes", "64 01 00", {type, str}, "Unexpected end of data."},
        {"text shorter than its length", "44 00 01 61 62", {type, str}, "Unexpected end of data."},
        {"huge length over little data", "86 FF FF FF FF 61 62", {type, bin}, "Unexpected end of data."},
    };
    for (const auto& c : cases) {
        std::istringstream in(Bytes(c.hex));
        BinaryDeserializer reader(in);
        std::string message = "<no error>";
        try {
            for (const auto& step : c.steps) {
                step(reader);
            }
        } catch (const SerializerError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST(BinarySerializerTest, TagsWithoutDataMayBeFollowedByTheNextTag) {
    std::istringstream in(Bytes("02 04 06 05 00 23 07"));
    BinaryDeserializer reader(in);
    EXPECT_EQ(reader.ReadType(), 2);
    EXPECT_EQ(reader.ReadType(), 4);
    EXPECT_EQ(reader.ReadString(), "");
    EXPECT_EQ(reader.ReadType(), 6);
    EXPECT_TRUE(reader.ReadBinary().empty());
    EXPECT_EQ(reader.ReadType(), 5);
    EXPECT_TRUE(reader.ReadTime().is_not_a_date_time());
    EXPECT_EQ(reader.ReadType(), 0);
    EXPECT_EQ(reader.ReadTaggedUInt64(), 7u);
}

TEST(BinarySerializerTest, ReaderStateAfterAnError) {
    // Numbers give up their tag before checking the size code; strings keep it pending.
    std::istringstream numbers(Bytes("41 23 05"));
    BinaryDeserializer numberReader(numbers);
    numberReader.ReadType();
    EXPECT_THROW(numberReader.ReadDouble(), SerializerError);
    EXPECT_EQ(numberReader.ReadTaggedUInt64(), 5u);

    std::istringstream text(Bytes("A4 23 05"));
    BinaryDeserializer textReader(text);
    textReader.ReadType();
    EXPECT_THROW(textReader.ReadString(), SerializerError);
    try {
        textReader.ReadType();
        ADD_FAILURE() << "no error";
    } catch (const SerializerError& e) {
        EXPECT_STREQ(e.what(), "Previous data not deserialized.");
    }
}

TEST(BinarySerializerTest, UnknownValueKindIsRefused) {
    for (const char* hex : {"07", "1F", "27 01"}) {
        std::istringstream in(Bytes(hex));
        BinaryDeserializer reader(in);
        Value value("unchanged");
        EXPECT_THROW(value.Deserialize(reader), Value::BadDeserializer) << hex;
        EXPECT_EQ(value, Value("unchanged")) << hex;
    }
}

TEST(BinarySerializerTest, EveryTruncationOfAStreamIsReported) {
    const Value values[] = {
        Value(),
        Value(-129),
        Value(kUInt64Max),
        Value(0.5),
        Value("abc"),
        Value(std::string(300, 'y')),
        Value(ptime(date(2020, 1, 2))),
        Value(std::vector<std::uint8_t>{1, 2, 3}),
    };
    std::ostringstream out;
    BinarySerializer writer(out);
    for (const auto& value : values) {
        value.Serialize(writer);
    }
    const std::string full = out.str();
    for (std::size_t size = 0; size < full.size(); ++size) {
        std::istringstream in(full.substr(0, size));
        BinaryDeserializer reader(in);
        EXPECT_THROW(
            for (const auto& value
                 : values) {
                Value back;
                back.Deserialize(reader);
                EXPECT_EQ(back, value);
            },
            SerializerError)
            << size;
    }
}

}  // namespace
