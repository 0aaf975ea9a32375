// The streaming form of an event's JSON message must be the document form, byte for byte: the
// server sees only the streaming one, the tests of the message's form look at the other.
#include "common/core/Event.h"

#include "common/flatlog/FLogEvent.h"
#include "common/json/JsonMsg.h"
#include "common/json/JsonMsgWriter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using boost::gregorian::date;
using boost::posix_time::microseconds;
using boost::posix_time::ptime;

const ptime kEpoch(date(1970, 1, 1));

std::string DocumentForm(const Event& event) {
    JsonMsg message;
    event.ConvertToJsonMsg(message);
    return message.ToString();
}

struct Case {
    const char* name;
    std::string text;
    FieldMap fields;
    std::int64_t id = 1;
};

std::vector<Case> Cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::string controls("a\x01\x02\b\f\n\r\t\x1f\x7f\"\\/z", 14);
    return {
        {"no fields", "", {}, 0},
        {"typical entry",
         "2024-05-01 12:34:56.789 INFO [worker-3] Request handled in 1234 ms, user=juergen.mueller ratio=0.875",
         {{"timestamp", FieldValue(Value(ptime(date(2024, 5, 1), microseconds(45296789000))), 0, 23)},
          {"duration", FieldValue(Value(std::int64_t(1234)), 59, 4)},
          {"user", FieldValue(Value("juergen.mueller"))},
          {"ratio", FieldValue(Value(0.875), 94, 5)},
          {"level", FieldValue(Value(), 24, 4)}},
         123456},
        {"extreme ids and integers",
         "x",
         {{"a", FieldValue(Value(std::numeric_limits<std::int64_t>::min()))},
          {"b", FieldValue(Value(std::numeric_limits<std::uint64_t>::max()))},
          {"c", FieldValue(Value(-0.0))},
          {"d", FieldValue(Value(1e300))},
          {"e", FieldValue(Value(5e-324))}},
         std::numeric_limits<std::int64_t>::max()},
        {"doubles JSON cannot hold, as content and as timestamp",
         "nan",
         {{"n", FieldValue(Value(nan), 0, 3)},
          {"i", FieldValue(Value(-infinity))},
          {"timestamp", FieldValue(Value(nan))}},
         -1},
        {"infinite timestamp", "", {{"timestamp", FieldValue(Value(infinity))}}},
        {"not-a-date-time timestamp",
         "",
         {{"timestamp", FieldValue(Value(ptime(boost::posix_time::not_a_date_time)))}}},
        {"positive infinite timestamp", "", {{"timestamp", FieldValue(Value(ptime(boost::posix_time::pos_infin)))}}},
        {"negative infinite timestamp", "", {{"timestamp", FieldValue(Value(ptime(boost::posix_time::neg_infin)))}}},
        {"timestamp before 1970 truncates toward zero",
         "",
         {{"timestamp", FieldValue(Value(kEpoch - microseconds(1999)))}}},
        {"timestamp far in the future",
         "",
         {{"timestamp", FieldValue(Value(ptime(date(9999, 12, 31), microseconds(1))))}}},
        {"time field that is not the timestamp", "t", {{"when", FieldValue(Value(ptime(date(2020, 1, 2))), 0, 1)}}},
        {"special time field", "t", {{"when", FieldValue(Value(ptime(boost::posix_time::not_a_date_time)))}}},
        {"binary timestamp", "", {{"timestamp", FieldValue(Value(std::vector<std::uint8_t>{0, 1, 127, 128, 255}))}}},
        {"string timestamp", "", {{"timestamp", FieldValue(Value("yesterday"))}}},
        {"unsigned timestamp", "", {{"timestamp", FieldValue(Value(std::uint64_t(42)))}}},
        {"signed timestamp", "", {{"timestamp", FieldValue(Value(std::numeric_limits<std::int64_t>::min()))}}},
        {"escaped string timestamp", "", {{"timestamp", FieldValue(Value("\xFF\n\"x\""))}}},
        {"control characters, quotes and backslashes everywhere",
         controls,
         {{"k" + controls, FieldValue(Value(controls), 1, 6)}, {"z", FieldValue(Value(), 0, 14)}}},
        {"ill-formed UTF-8 in text, names and contents",
         std::string("\xFF"
                     "a\x80\xE6\x97"
                     "b\xC3",
                     7),
         {{"n\xC3", FieldValue(Value(std::string("\xF0\x9F\x98\x80\xF0\x9F", 6)), 1, 3)},
          {"\xED\xA0\x80", FieldValue(Value(), 3, 4)},
          {"ok", FieldValue(Value(std::string("\xC0\xAF")))}}},
        {"zero bytes inside the text", std::string("a\0b\0", 4), {{"v", FieldValue(Value(), 1, 2)}}},
        {"characters beyond the basic plane",
         "\xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC id=42",
         {{"id", FieldValue(Value(42), 15, 2)}, {"jp", FieldValue(Value(), 5, 6)}}},
        {"numbers equal to their slice and not",
         "n=42 m=042 x=1.5",
         {{"a", FieldValue(Value(42), 2, 2)},
          {"b", FieldValue(Value(42), 7, 3)},
          {"c", FieldValue(Value(1.5), 13, 3)}}},
        {"slices of length 0 and past the end",
         "abc",
         {{"a", FieldValue(Value(), 1, 0)}, {"b", FieldValue(Value(7), 2, 9)}, {"c", FieldValue(Value(), 300, 2)}}},
        {"strings of a kilobyte, all escapes, and just longer",
         std::string(1024, '\x01'),
         {{std::string(1025, '"'), FieldValue(Value(std::string(1024, '\\')), 0, 1024)},
          {"b", FieldValue(Value(std::string(1023, '\n') + "\xC3\xA9"))}}},
        {"long text",
         std::string(70000, 'x') + "\n" + std::string(500, '\x05'),
         {{"long", FieldValue(Value(), 5, 65000)}}},
    };
}

TEST(EventJsonWriterTest, WritesTheDocumentFormByteForByte) {
    LogCapture log;
    JsonMsgWriter writer;  // one writer for every case, as the transport uses it
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        for (const bool fileLog : {false, true}) {
            std::shared_ptr<Event> event = fileLog ? std::make_shared<FLogEvent>() : std::make_shared<Event>();
            event->text = c.text;
            event->fields = c.fields;
            event->id = c.id;
            writer.Clear();
            ASSERT_TRUE(event->WriteJsonMsg(writer));
            EXPECT_EQ(std::string(writer.Text()), DocumentForm(*event));
        }
    }
}

TEST(EventJsonWriterTest, EmptyTimestampIsNullWithTheSameErrorLine) {
    Event event;
    event.fields.emplace("timestamp", FieldValue());
    LogCapture streamLog;
    JsonMsgWriter writer;
    ASSERT_TRUE(event.WriteJsonMsg(writer));
    EXPECT_EQ(writer.Text(), R"({"id":0,"fields":[],"text":"","timestamp":null})");
    EXPECT_THAT(streamLog.Messages(Logger::Error),
                testing::ElementsAre("ConvertToJSON: Attribute Value seems to be of unknown type or is EMPTY"));
}

TEST(EventJsonWriterTest, BinaryFieldThrowsAsTheDocumentFormDoes) {
    Event event;
    event.text = "x";
    event.fields.emplace("b", FieldValue(Value(std::vector<std::uint8_t>{1})));
    JsonMsgWriter writer;
    EXPECT_THROW(event.WriteJsonMsg(writer), Value::BadConversion);
    // The writer is usable again after a failed event.
    writer.Clear();
    event.fields.clear();
    ASSERT_TRUE(event.WriteJsonMsg(writer));
    EXPECT_EQ(std::string(writer.Text()), DocumentForm(event));
}

// An event is one value wherever it stands: inside an array the writer puts the commas between
// events, and a timestamp written as an array keeps its own commas.
TEST(EventJsonWriterTest, EventsInsideAnArrayAreSeparatedItems) {
    Event event;
    event.text = "x";
    event.fields.emplace("timestamp", FieldValue(Value(std::vector<std::uint8_t>{1, 200})));
    event.fields.emplace("a", FieldValue(Value(), 0, 1));
    JsonMsgWriter writer;
    writer.StartArray();
    ASSERT_TRUE(event.WriteJsonMsg(writer));
    writer.Int64(5);
    ASSERT_TRUE(event.WriteJsonMsg(writer));
    writer.EndArray();
    const std::string one = DocumentForm(event);
    EXPECT_EQ(one, R"({"id":0,"fields":[{"name":"a","startPosition":0,"length":1}],"text":"x","timestamp":[1,-56]})");
    EXPECT_EQ(std::string(writer.Text()), "[" + one + ",5," + one + "]");
}

// A typical entry, written again and again into text that is reused, allocates nothing once the
// text has grown: the batch body costs no allocation per event.
TEST(EventJsonWriterTest, WritingATypicalEventDoesNotAllocate) {
    if (!AllocationCounter::Available()) GTEST_SKIP() << "allocations are counted in the sanitized build";
    const Case typical = Cases()[1];
    FLogEvent event;
    event.text = typical.text;
    event.fields = typical.fields;
    event.id = typical.id;
    std::string body;
    JsonMsgWriter writer;
    for (int i = 0; i < 2; ++i) {
        writer.Begin(body);
        ASSERT_TRUE(event.WriteJsonMsg(writer));
    }
    body.reserve(body.size() * 200);
    const size_t before = AllocationCounter::Count();
    for (int i = 0; i < 100; ++i) {
        writer.Begin(body);
        event.WriteJsonMsg(writer);
    }
    EXPECT_EQ(AllocationCounter::Count(), before);
    EXPECT_EQ(body.size(), 102 * DocumentForm(event).size());
}

// Plain text is found sixteen bytes at a time, the last bytes of a longer text in one block with
// bytes already seen, a shorter text byte by byte while it is copied: a byte that needs an escape
// or a check, at every place of texts of these lengths, names and contents, still ends the
// plain run.
TEST(EventJsonWriterTest, ByteThatIsNotPlainIsFoundAtEveryPosition) {
    const std::vector<std::string> specials = {
        "\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xFF", "\xC3"};
    JsonMsgWriter writer;
    for (const std::string& special : specials) {
        for (const std::size_t length : {1, 2, 15, 16, 17, 31, 33, 50}) {
            for (std::size_t position = 0; position < length; ++position) {
                SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(special[0])) << " at "
                                                << position << " of " << length);
                std::string text(length, 'a');
                text.replace(position, 1, special);
                Event event;
                event.text = text;
                event.fields.emplace(text, FieldValue(Value(text)));
                event.fields.emplace("slice", FieldValue(Value(), static_cast<std::uint16_t>(position), 20));
                writer.Clear();
                ASSERT_TRUE(event.WriteJsonMsg(writer));
                ASSERT_EQ(std::string(writer.Text()), DocumentForm(event));
            }
        }
    }
}

// Random bytes in every text the message carries: both forms stay equal.
TEST(EventJsonWriterTest, RandomTextsGiveEqualForms) {
    std::mt19937 random(20240501);
    auto bytes = [&random](size_t length) {
        std::string text(length, '\0');
        for (char& c : text) c = static_cast<char>(random() % 256);
        return text;
    };
    JsonMsgWriter writer;
    for (int round = 0; round < 300; ++round) {
        Event event;
        event.text = bytes(random() % 200);
        for (int i = 0; i < 4; ++i) {
            const auto start = static_cast<std::uint16_t>(random() % 220);
            const auto length = static_cast<std::uint16_t>(random() % 40);
            switch (random() % 3) {
            case 0:
                event.fields.emplace(bytes(1 + random() % 8), FieldValue(Value(), start, length));
                break;
            case 1:
                event.fields.emplace(bytes(1 + random() % 8), FieldValue(Value(bytes(random() % 30))));
                break;
            default:
                event.fields.emplace(bytes(1 + random() % 8),
                                     FieldValue(Value(static_cast<std::int64_t>(random() % 1000)), start, length));
            }
        }
        writer.Clear();
        ASSERT_TRUE(event.WriteJsonMsg(writer));
        ASSERT_EQ(std::string(writer.Text()), DocumentForm(event)) << "round " << round;
    }
}

}  // namespace
