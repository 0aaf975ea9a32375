#include "common/core/Event.h"

#include "common/core/BinarySerializer.h"
#include "common/json/JsonMsg.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using boost::gregorian::date;
using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using testing::ElementsAre;

std::string Render(const Event& event) {
    JsonMsg message;
    event.ConvertToJsonMsg(message);
    return message.ToString();
}

Event MakeEvent(std::string text, FieldMap fields, std::int64_t id = 1) {
    Event event;
    event.text = std::move(text);
    event.fields = std::move(fields);
    event.id = id;
    return event;
}

std::string Repeat(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

const ptime kEpoch(date(1970, 1, 1));

// The JSON message, to the byte, for the cases where the form is easy to get wrong.
TEST(EventJsonTest, MessageForm) {
    const std::string a_e = "a\xC3\xA9";  // a, then é in two bytes
    const struct {
        const char* name;
        Event event;
        const char* json;
    } cases[] = {
        {"only a timestamp", MakeEvent("abc", {{"timestamp", FieldValue(Value(kEpoch + microseconds(1500999)))}}, 7),
         R"({"id":7,"fields":[],"text":"abc","timestamp":1500})"},
        {"no fields, no timestamp", MakeEvent("", {}, -3), R"({"id":-3,"fields":[],"text":""})"},
        {"number equal to its slice has no content",
         MakeEvent("n=42 m=042", {{"a", FieldValue(Value(42), 2, 2)}, {"b", FieldValue(Value(42), 7, 3)}}),
         R"({"id":1,"fields":[{"name":"a","startPosition":2,"length":2},)"
         R"({"name":"b","content":"42","startPosition":7,"length":3}],"text":"n=42 m=042"})"},
        {"double 1.5 stands in the text, 0.1 does not",
         MakeEvent("1.5 0.1", {{"x", FieldValue(Value(1.5), 0, 3)}, {"y", FieldValue(Value(0.1), 4, 3)}}),
         R"({"id":1,"fields":[{"name":"x","startPosition":0,"length":3},)"
         R"({"name":"y","content":"0.10000000000000001","startPosition":4,"length":3}],"text":"1.5 0.1"})"},
        {"string always has content", MakeEvent("id=abc", {{"s", FieldValue(Value("abc"), 3, 3)}}),
         R"({"id":1,"fields":[{"name":"s","content":"abc","startPosition":3,"length":3}],"text":"id=abc"})"},
        {"character positions after a two-byte character",
         MakeEvent(a_e + "bcdefgh", {{"v", FieldValue(Value(), 3, 5)}}),
         "{\"id\":1,\"fields\":[{\"name\":\"v\",\"startPosition\":2,\"length\":5}],\"text\":\"a\xC3\xA9"
         "bcdefgh\"}"},
        {"slice over multi-byte characters counts characters",
         MakeEvent("x\xE6\x97\xA5\xE6\x9C\xAC"
                   "y",
                   {{"v", FieldValue(Value(), 1, 6)}}),
         "{\"id\":1,\"fields\":[{\"name\":\"v\",\"startPosition\":1,\"length\":2}],"
         "\"text\":\"x\xE6\x97\xA5\xE6\x9C\xAC"
         "y\"}"},
        {"positions going back in name order",
         MakeEvent(a_e + "bc" + a_e, {{"a", FieldValue(Value(), 5, 3)}, {"b", FieldValue(Value(), 1, 2)}}),
         "{\"id\":1,\"fields\":[{\"name\":\"a\",\"startPosition\":4,\"length\":2},"
         "{\"name\":\"b\",\"startPosition\":1,\"length\":1}],\"text\":\"a\xC3\xA9"
         "bca\xC3\xA9\"}"},
        {"slice of length 0 and a slice past the end",
         MakeEvent("abc", {{"a", FieldValue(Value(), 1, 0)}, {"b", FieldValue(Value(), 2, 9)}}),
         R"({"id":1,"fields":[{"name":"a","startPosition":1,"length":0},)"
         R"({"name":"b","startPosition":2,"length":1}],"text":"abc"})"},
        {"number with a slice past the end keeps its content", MakeEvent("ab4", {{"n", FieldValue(Value(4), 2, 5)}}),
         R"({"id":1,"fields":[{"name":"n","content":"4","startPosition":2,"length":1}],"text":"ab4"})"},
        {"values without slice; time content is its text form",
         MakeEvent("t", {{"d", FieldValue(Value(-1.25))},
                         {"e", FieldValue(Value())},
                         {"t", FieldValue(Value(ptime(date(2020, 1, 2), microseconds(250))))},
                         {"u", FieldValue(Value(std::uint64_t(7)))}}),
         R"({"id":1,"fields":[{"name":"d","content":"-1.25"},{"name":"e"},)"
         R"({"name":"t","content":"2020-01-02T00:00:00.000250Z"},{"name":"u","content":"7"}],"text":"t"})"},
        {"timestamp with a slice is still only top-level",
         MakeEvent("0", {{"timestamp", FieldValue(Value(kEpoch), 0, 1)}, {"z", FieldValue(Value("q"))}}),
         R"({"id":1,"fields":[{"name":"z","content":"q"}],"text":"0","timestamp":0})"},
        {"timestamp that is not a time keeps its kind", MakeEvent("", {{"timestamp", FieldValue(Value("yesterday"))}}),
         R"({"id":1,"fields":[],"text":"","timestamp":"yesterday"})"},
        {"special timestamp is null",
         MakeEvent("", {{"timestamp", FieldValue(Value(ptime(boost::posix_time::not_a_date_time)))}}),
         R"({"id":1,"fields":[],"text":"","timestamp":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Render(c.event), c.json) << c.name;
    }
}

TEST(EventJsonTest, EmptyTimestampIsNullWithTheErrorLine) {
    LogCapture log;
    EXPECT_EQ(Render(MakeEvent("", {{"timestamp", FieldValue()}})),
              R"({"id":1,"fields":[],"text":"","timestamp":null})");
    EXPECT_THAT(log.Messages(Logger::Error),
                ElementsAre("ConvertToJSON: Attribute Value seems to be of unknown type or is EMPTY"));
}

TEST(EventJsonTest, RootIsReplacedByAnObject) {
    JsonMsg message;
    message.Root().SetString("old");
    MakeEvent("x", {}).ConvertToJsonMsg(message);
    EXPECT_EQ(message.ToString(), R"({"id":1,"fields":[],"text":"x"})");
}

TEST(EventJsonTest, BinaryFieldThrows) {
    const Event event = MakeEvent("x", {{"b", FieldValue(Value(std::vector<std::uint8_t>{1}))}});
    JsonMsg message;
    try {
        event.ConvertToJsonMsg(message);
        FAIL();
    } catch (const Value::BadConversion& e) {
        EXPECT_STREQ(e.what(), "Can't convert binary value to UTF8String");
    }
}

std::string JsonString(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// The `count` characters of `text` from character `start` (the text is valid UTF-8).
std::string CharSlice(const std::string& text, unsigned start, unsigned count) {
    std::size_t begin = 0;
    unsigned seen = 0;
    auto advance = [&](std::size_t& i) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
    };
    while (seen < start && begin < text.size()) {
        advance(begin);
        ++seen;
    }
    std::size_t end = begin;
    for (unsigned i = 0; i < count && end < text.size(); ++i) {
        advance(end);
    }
    return text.substr(begin, end - begin);
}

// Text from outside (ill-formed UTF-8, control characters) gives valid JSON whose character
// positions still point at the field's text in the text as sent.
TEST(EventJsonTest, HostileTextGivesValidJsonWithConsistentPositions) {
    const std::string text = std::string(
        "\xFF"
        "a\x80\x01\n\xE6\x97"
        "key=val\"ue\0end",
        21);
    const std::size_t valueStart = text.find("val");
    const std::size_t endStart = text.find("end");
    const Event event = MakeEvent(text, {{"k\xC3", FieldValue(Value(), static_cast<std::uint16_t>(valueStart), 6)},
                                         {"z", FieldValue(Value(std::string("\xF0\x9F\x98\x80\xF0\x9F", 6)),
                                                          static_cast<std::uint16_t>(endStart), 3)}});
    const std::string json = Render(event);

    JsonDocument parsed;
    ASSERT_FALSE(parsed.Parse<rapidjson::kParseValidateEncodingFlag>(json).IsError()) << json;
    const std::string sent = JsonString(parsed["text"]);
    EXPECT_EQ(sent, std::string("\xEF\xBF\xBD"
                                "a\xEF\xBF\xBD\x01\n\xEF\xBF\xBD"
                                "key=val\"ue\0end",
                                26));
    const auto& fields = parsed["fields"];
    ASSERT_EQ(fields.Size(), 2u);
    EXPECT_EQ(JsonString(fields[0]["name"]), "k\xEF\xBF\xBD");
    EXPECT_EQ(CharSlice(sent, fields[0]["startPosition"].GetUint(), fields[0]["length"].GetUint()), "val\"ue");
    EXPECT_EQ(JsonString(fields[1]["content"]), "\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(CharSlice(sent, fields[1]["startPosition"].GetUint(), fields[1]["length"].GetUint()), "end");
}

class SetFieldsTest : public testing::Test {
protected:
    // Debug level 1 turns suppression of repeated warnings off, so every warning is seen.
    LogCapture _log{1};
};

// Every field goes through both checks, including the one after a dropped field and the last.
TEST_F(SetFieldsTest, DropsLongNamesAndLargeValues) {
    const std::string twoByte = "\xC3\xA9";
    FieldMap given;
    given[std::string(70, 'a')] = FieldValue(Value(1));
    given[std::string(70, 'b')] = FieldValue(Value(2));
    given["c"] = FieldValue(Value(std::string(65537, 'x')));
    given["d"] = FieldValue(Value(std::string(65536, 'x')));
    given["e"] = FieldValue(Value(std::vector<std::uint8_t>(65537, 1)));
    given["f"] = FieldValue(Value(std::vector<std::uint8_t>(65536, 1)));
    given["g"] = FieldValue(Value(123456789.0));
    given[std::string(64, 'h')] = FieldValue(Value(), 0, 1);
    given[Repeat(twoByte, 64)] = FieldValue(Value(3));
    given[Repeat(twoByte, 65)] = FieldValue(Value(4));

    Event event;
    event.SetFields(given);
    EXPECT_TRUE(given.empty());
    std::vector<std::string> kept;
    for (const auto& field : event.fields) {
        kept.push_back(field.first);
    }
    EXPECT_THAT(kept, ElementsAre("d", "f", "g", std::string(64, 'h'), Repeat(twoByte, 64)));
    EXPECT_THAT(_log.Messages(Logger::Warning),
                ElementsAre("Field name size is too big: 70 chars. Ignoring the field.",
                            "Field name size is too big: 70 chars. Ignoring the field.",
                            "Field 'c' value size is too big: 65537 bytes. Ignoring the field.",
                            "Field 'e' value size is too big: 65537 bytes. Ignoring the field.",
                            "Field name size is too big: 65 chars. Ignoring the field."));
}

TEST_F(SetFieldsTest, OwnMapIsCheckedInPlace) {
    Event event;
    event.fields[std::string(65, 'n')] = FieldValue(Value(1));
    event.fields["ok"] = FieldValue(Value(2));
    event.SetFields(event.fields);
    ASSERT_EQ(event.fields.size(), 1u);
    EXPECT_EQ(event.fields.begin()->first, "ok");
}

TEST_F(SetFieldsTest, RepeatedWarningsAreSuppressedAtDebugLevelZero) {
    g_debugLevel = 0;
    FieldMap given;
    for (char c = 'a'; c < 'f'; ++c) {
        given[std::string(65, c)] = FieldValue(Value(1));
    }
    Event event;
    event.SetFields(given);
    EXPECT_TRUE(event.fields.empty());
    EXPECT_EQ(_log.Messages(Logger::Warning).size(), 2u);
}

TEST(EventTest, CopyHasNoIdAndTimestampLookup) {
    Event event = MakeEvent("t", {{"timestamp", FieldValue(Value(kEpoch))}}, 99);
    const Event copy(event);
    EXPECT_EQ(copy.id, 0);
    EXPECT_EQ(copy.text, "t");
    EXPECT_EQ(copy.GetTimestamp(), Value(kEpoch));
    const auto clone = event.Clone();
    EXPECT_EQ(clone->id, 0);
    EXPECT_EQ(clone->GetType(), EventTypeId::Event);
    EXPECT_EQ(clone->fields, event.fields);
    EXPECT_EQ(Event().GetTimestamp(), Value());
}

class EventBinaryTest : public testing::Test {
protected:
    void SetUp() override {
        _saved = GetEventCreators();
        RegisterBuiltInEventTypes();
    }
    void TearDown() override { GetEventCreators() = _saved; }

    EventCreatorTable _saved{};
};

TEST_F(EventBinaryTest, RoundTrip) {
    FieldMap fields;
    fields["d"] = FieldValue(Value(2.5), 0, 3);
    fields["e"] = FieldValue(Value(), 4, 2);
    fields["i"] = FieldValue(Value(std::int64_t(-7)));
    fields["s"] = FieldValue(Value(std::string("x\0y", 3)), 0xFFFE, 0xFFFF);
    fields["timestamp"] = FieldValue(Value(ptime(date(2021, 3, 4), microseconds(5))));
    fields["u"] = FieldValue(Value(std::uint64_t(1) << 63));
    fields["b"] = FieldValue(Value(std::vector<std::uint8_t>{0, 255}));
    const Event event = MakeEvent("text \xC3\xA9", fields, 42);

    std::stringstream stream;
    BinarySerializer writer(stream);
    event.Serialize(writer);

    BinaryDeserializer reader(stream);
    const auto type = reader.ReadTaggedUInt64();
    ASSERT_EQ(type, 1u);
    const auto copy = GetEventCreators()[type]();
    copy->Deserialize(reader);
    EXPECT_EQ(copy->GetType(), EventTypeId::Event);
    EXPECT_EQ(copy->text, event.text);
    EXPECT_EQ(copy->fields, event.fields);
    EXPECT_EQ(copy->id, 0);
}

TEST_F(EventBinaryTest, DeserializeReadsWhatIsWritten) {
    std::stringstream stream;
    BinarySerializer writer(stream);
    writer.WriteString("t");
    writer.WriteUInt64(3);
    const char* names[] = {"a", "b", "a"};  // a repeated name overwrites
    for (int i = 0; i < 3; ++i) {
        writer.WriteString(names[i]);
        writer.WriteString(std::string(70000, char('0' + i)));  // no size checks here
        writer.WriteUInt64(0x12345);                            // low 16 bits kept
        writer.WriteUInt64(0x10002);
    }
    writer.WriteUInt64(77);
    BinaryDeserializer reader(stream);
    Event event;
    event.Deserialize(reader);
    EXPECT_EQ(event.text, "t");
    ASSERT_EQ(event.fields.size(), 2u);
    EXPECT_EQ(event.fields["a"], FieldValue(Value(std::string(70000, '2')), 0x2345, 2));
    EXPECT_EQ(reader.ReadTaggedUInt64(), 77u) << "stops after the last field";
}

TEST_F(EventBinaryTest, DeserializeErrors) {
    using Write = void (*)(BinarySerializer&);
    const struct {
        const char* name;
        Write write;
        const char* message;
    } cases[] = {
        {"text not a string", [](BinarySerializer& w) { w.WriteUInt64(5); },
         "Can't deserialize Event message text, UTF8String type expected"},
        {"count not unsigned",
         [](BinarySerializer& w) {
             w.WriteString("t");
             w.WriteInt64(1);
         },
         "Can't deserialize Event attributes count, uint64_t type expected"},
        {"name not a string",
         [](BinarySerializer& w) {
             w.WriteString("t");
             w.WriteUInt64(1);
             w.WriteUInt64(1);
         },
         "Can't deserialize Event attribute name, UTF8String type expected"},
        {"start not unsigned",
         [](BinarySerializer& w) {
             w.WriteString("t");
             w.WriteUInt64(1);
             w.WriteString("n");
             w.WriteInt64(1);
             w.WriteInt64(0);
         },
         "Binary deserialize error: uint64_t type expected"},
        {"length not unsigned",
         [](BinarySerializer& w) {
             w.WriteString("t");
             w.WriteUInt64(1);
             w.WriteString("n");
             w.WriteInt64(1);
             w.WriteUInt64(0);
             w.WriteString("x");
         },
         "Binary deserialize error: uint64_t type expected"},
        {"fewer fields than counted",
         [](BinarySerializer& w) {
             w.WriteString("t");
             w.WriteUInt64(2);
             w.WriteString("n");
             w.WriteInt64(1);
             w.WriteUInt64(0);
             w.WriteUInt64(0);
         },
         "Unexpected end of data."},
        {"empty input", [](BinarySerializer&) {}, "Unexpected end of data."},
    };
    for (const auto& c : cases) {
        std::stringstream stream;
        BinarySerializer writer(stream);
        c.write(writer);
        BinaryDeserializer reader(stream);
        Event event;
        try {
            event.Deserialize(reader);
            ADD_FAILURE() << c.name;
        } catch (const SerializerError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

std::string TooLong(const std::string& first64Bytes) {
    return "Field name '" + first64Bytes + "...' is too long. Max allowed length is 64 characters.";
}

TEST(FieldNameTest, ValidateFieldName) {
    const std::string tooLong = std::string(65, 'a');
    const struct {
        std::string name;
        std::string error;  // empty: valid
    } cases[] = {
        {"_abc123", ""},
        {"Text", ""},                                              // reserved names match byte for byte
        {"\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A", ""},  // カタカナ
        {"\xC3\xA9t\xC3\xA9", ""},                                 // été
        {"a\xE3\x81\x82", ""},                                     // a, Hiragana a
        {std::string(64, 'a'), ""},
        {"", "Tag name cannot be empty"},
        {tooLong, TooLong(std::string(64, 'a'))},
        // 32 characters above U+FFFF take 64 UTF-16 units; one more letter is too many.
        {"a" + Repeat("\xF0\x9D\x90\x80", 32), TooLong(("a" + Repeat("\xF0\x9D\x90\x80", 32)).substr(0, 64))},
        {"1abc", "'1abc' is not a valid field name. Field name should begin with a letter or underscore character."},
        {"a-b",
         "'a-b' is not a valid field name. Field name can contain letters, decimal digits or "
         "underscore character only."},
        {"a b",
         "'a b' is not a valid field name. Field name can contain letters, decimal digits or "
         "underscore character only."},
        {"ab\xFF",
         "'ab\xFF' is not a valid field name. Field name can contain letters, decimal digits or "
         "underscore character only."},
        {"text", "'text' is not allowed to use as field name."},
        {"event_type", "'event_type' is not allowed to use as field name."},
        {"source", "'source' is not allowed to use as field name."},
        {"hostname", "'hostname' is not allowed to use as field name."},
    };
    for (const auto& c : cases) {
        std::string error = "unchanged";
        const bool valid = ValidateFieldName(c.name, &error);
        EXPECT_EQ(valid, c.error.empty()) << c.name;
        EXPECT_EQ(error, c.error.empty() ? "unchanged" : c.error) << c.name;
        EXPECT_EQ(ValidateFieldName(c.name, nullptr), valid) << c.name;
    }
}

TEST(FieldNameTest, SanitizeFieldName) {
    const std::string tooLong = TooLong("1" + std::string(63, 'a'));
    const struct {
        std::string name;
        std::string result;  // the name afterwards
        const char* error;   // nullptr: usable
    } cases[] = {
        {"User Name", "user_name", nullptr},
        {"9lives", "_9lives", nullptr},
        {"_x", "_x", nullptr},
        {"a-b.c", "a_b_c", nullptr},
        {"-x", "_x", nullptr},                                              // replaced first, so no prefix is needed
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", nullptr},                // Été
        {"\xE3\x82\xAB\xE3\x82\xBF", "\xE3\x82\xAB\xE3\x82\xBF", nullptr},  // kana may lead
        {"a\xFF"
         "b",
         "a_b", nullptr},
        {"a\xF0\x9F\x98\x80", "a_", nullptr},
        {std::string(64, 'A'), std::string(64, 'a'), nullptr},
        {"", "", "Field name cannot be empty"},
        {"1" + std::string(63, 'a'), "1" + std::string(63, 'a'), tooLong.c_str()},
        {"TEXT", "text", "'text' is not allowed to use as field name."},
        {"Event Type", "event_type", "'event_type' is not allowed to use as field name."},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        std::string error = "unchanged";
        EXPECT_EQ(SanitizeFieldName(name, &error), c.error == nullptr) << c.name;
        EXPECT_EQ(name, c.result) << c.name;
        EXPECT_EQ(error, c.error == nullptr ? "unchanged" : c.error) << c.name;
    }
}

class EventCreatorTest : public testing::Test {
protected:
    void SetUp() override { _saved = GetEventCreators(); }
    void TearDown() override { GetEventCreators() = _saved; }

    static std::shared_ptr<Event> CreateOther() { return std::make_shared<Event>(); }

    EventCreatorTable _saved{};
};

TEST_F(EventCreatorTest, BuiltInRegistrationIsIdempotent) {
    RegisterBuiltInEventTypes();
    RegisterBuiltInEventTypes();
    const auto& table = GetEventCreators();
    EXPECT_EQ(table[1], &Event::Create);
    EXPECT_EQ(table[1]()->GetType(), EventTypeId::Event);
    EXPECT_EQ(table[3], nullptr);
}

TEST_F(EventCreatorTest, RegistrationErrors) {
    RegisterBuiltInEventTypes();
    const auto message = [](EventTypeId type, EventCreator creator) -> std::string {
        try {
            RegisterEventCreator(type, creator);
            return "registered";
        } catch (const EventCreatorError& e) {
            return e.what();
        }
    };
    EXPECT_EQ(message(EventTypeId::Event, &CreateOther), "Duplicate Event constructor registration for type: 1");
    // The taken slot is reported before the missing creator.
    EXPECT_EQ(message(EventTypeId::Event, nullptr), "Duplicate Event constructor registration for type: 1");
    EXPECT_EQ(message(static_cast<EventTypeId>(5), nullptr), "Event constructor can not be null");
    EXPECT_EQ(message(static_cast<EventTypeId>(6), &CreateOther), "Event type code out of range: 6");
    EXPECT_EQ(message(static_cast<EventTypeId>(5), &CreateOther), "registered");
    EXPECT_EQ(GetEventCreators()[5], &CreateOther);
    EXPECT_EQ(message(static_cast<EventTypeId>(5), &CreateOther),
              "Duplicate Event constructor registration for type: 5");
}

}  // namespace
