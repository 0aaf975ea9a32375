#include "common/json/JsonMsg.h"

#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using boost::gregorian::date;
using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using testing::ElementsAre;

const char kEmptyError[] = "ConvertToJSON: Attribute Value seems to be of unknown type or is EMPTY";

std::string Render(const Value& value) {
    JsonMsg message;
    message.ConvertToJSON(value, message.Root());
    return message.ToString();
}

TEST(JsonMsgTest, ConvertToJsonByKind) {
    const ptime epoch(date(1970, 1, 1));
    const struct {
        const char* name;
        Value value;
        const char* json;
    } cases[] = {
        {"double", Value(1.5), "1.5"},
        {"whole double", Value(5.0), "5.0"},
        {"int64", Value(std::int64_t(-5)), "-5"},
        {"int64 min", Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"uint64 max", Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"string", Value("a\"b"), R"("a\"b")"},
        {"time truncated", Value(epoch + microseconds(1999)), "1"},
        {"time before epoch truncates toward zero", Value(epoch - microseconds(500)), "0"},
        {"time before epoch", Value(epoch - microseconds(2500)), "-2"},
        {"time", Value(ptime(date(2020, 1, 2)) + microseconds(3999)), "1577923200003"},
        {"binary as signed bytes", Value(std::vector<std::uint8_t>{0x00, 0x7F, 0x80, 0xFF}), "[0,127,-128,-1]"},
        {"empty binary", Value(std::vector<std::uint8_t>{}), "[]"},
        // Not representable in JSON: null keeps the document valid.
        {"NaN", Value(std::nan("")), "null"},
        {"infinity", Value(std::numeric_limits<double>::infinity()), "null"},
        {"not-a-date-time", Value(ptime(boost::posix_time::not_a_date_time)), "null"},
        {"+infinity time", Value(ptime(boost::posix_time::pos_infin)), "null"},
        {"-infinity time", Value(ptime(boost::posix_time::neg_infin)), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Render(c.value), c.json) << c.name;
    }
}

TEST(JsonMsgTest, EmptyValueLogsAndLeavesTargetAlone) {
    LogCapture log;
    JsonMsg message;
    auto& root = message.Root();
    root.SetObject();
    auto& member = message.AddValue(root, "a", Value());
    EXPECT_TRUE(member.IsNull());
    auto& kept = message.AddString(root, "b", "x");
    message.ConvertToJSON(Value(), kept);
    EXPECT_EQ(message.ToString(), R"({"a":null,"b":"x"})");
    EXPECT_THAT(log.Messages(Logger::Error), ElementsAre(kEmptyError, kEmptyError));
}

TEST(JsonMsgTest, JsonToValueByType) {
    const struct {
        const char* json;
        Value expected;
    } cases[] = {
        {"null", Value()},
        {"false", Value(std::int64_t(0))},
        {"true", Value(std::int64_t(1))},
        {R"("a\u0000b")", Value(std::string("a\0b", 3))},
        {"5", Value(std::uint64_t(5))},
        {"0", Value(std::uint64_t(0))},
        {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
        {"-5", Value(std::int64_t(-5))},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"5.0", Value(5.0)},
        {"1e2", Value(100.0)},
        {"18446744073709551616", Value(18446744073709551616.0)},
    };
    for (const auto& c : cases) {
        JsonDocument document;
        ASSERT_FALSE(document.Parse(c.json).IsError()) << c.json;
        EXPECT_EQ(JsonToValue(document), c.expected) << c.json;
    }
}

// Numbers that RapidJSON's own full-precision reading gets wrong (zero significands, long
// significands) or cannot hold, read exactly; integers keep their kinds.
TEST(JsonMsgTest, ParseJsonExactlyReadsNumbersExactly) {
    const struct {
        const char* json;
        Value expected;
    } cases[] = {
        {"0e100", Value(0.0)},
        {"0.184467440737095516159", Value(0.184467440737095516159)},
        {"18446744073709551615.5e-300", Value(18446744073709551615.5e-300)},
        {"1e-400", Value(0.0)},
        {"2.5e-324", Value(std::numeric_limits<double>::denorm_min())},
        {"1.7976931348623157e308", Value(std::numeric_limits<double>::max())},
        {"-0.0", Value(-0.0)},
        {"1E+2", Value(100.0)},
        {"0.1", Value(0.1)},
        {"5", Value(std::uint64_t(5))},
        {"-0", Value(std::uint64_t(0))},
        {"-5", Value(std::int64_t(-5))},
        {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775809", Value(-9223372036854775809.0)},
    };
    for (const auto& c : cases) {
        JsonDocument document;
        const rapidjson::ParseResult result = ParseJsonExactly(document, c.json);
        ASSERT_FALSE(result.IsError()) << c.json << ": " << rapidjson::GetParseError_En(result.Code());
        EXPECT_EQ(JsonToValue(document), c.expected) << c.json;
        EXPECT_EQ(std::signbit(JsonToValue(document).GetDouble()), std::signbit(c.expected.GetDouble())) << c.json;
    }
}

TEST(JsonMsgTest, ParseJsonExactlyReportsErrorsAndLeavesTheDocument) {
    const struct {
        const char* json;
        rapidjson::ParseErrorCode code;
        size_t offset;
    } cases[] = {
        {"9e308", rapidjson::kParseErrorNumberTooBig, 0},
        {"[1, -1.8e308]", rapidjson::kParseErrorNumberTooBig, 4},
        {"1e400", rapidjson::kParseErrorNumberTooBig, 0},
        {"{\"a\": }", rapidjson::kParseErrorValueInvalid, 6},
        {"01", rapidjson::kParseErrorDocumentRootNotSingular, 1},
        {"", rapidjson::kParseErrorDocumentEmpty, 0},
    };
    for (const auto& c : cases) {
        JsonDocument document;
        document.SetInt(7);
        const rapidjson::ParseResult result = ParseJsonExactly(document, c.json);
        EXPECT_EQ(result.Code(), c.code) << c.json;
        EXPECT_EQ(result.Offset(), c.offset) << c.json;
        EXPECT_TRUE(document.IsInt() && document.GetInt() == 7) << c.json;
    }

    // Read without recursion: no nesting exhausts the stack.
    JsonDocument deep;
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(ParseJsonExactly(deep, nested).IsError());
    EXPECT_TRUE(deep.IsArray());
}

TEST(JsonMsgTest, JsonToValueRefusesContainers) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"a":1})", "Object Type is not supported"},
        {"[1]", "Array Type is not supported"},
    };
    for (const auto& c : cases) {
        JsonDocument document;
        document.Parse(c.json);
        try {
            JsonToValue(document);
            ADD_FAILURE() << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(JsonMsgTest, BuildsCompactDocuments) {
    JsonMsg message;
    auto& root = message.Root();
    root.SetObject();
    message.AddString(root, "a", "b");
    EXPECT_EQ(message.ToString(), R"({"a":"b"})");

    auto& list = message.AddArray(root, "list");
    message.AddObject(list, "ignored");
    auto& inner = message.AddArray(list, "ignored too");
    inner.PushBack(1, message.GetAllocator());
    auto& object = message.AddObject(root, "o");
    message.AddValue(object, "n", Value(std::int64_t(1)));
    message.AddValue(object, "n", Value(std::int64_t(2)));  // a second member of that name
    EXPECT_EQ(message.ToString(), R"({"a":"b","list":[{},[1]],"o":{"n":1,"n":2}})");
}

// Names are copied: the caller's text may go away before the document is rendered.
TEST(JsonMsgTest, MemberNamesAreCopied) {
    JsonMsg message;
    auto& root = message.Root();
    root.SetObject();
    {
        std::string name = "a name longer than any short-string buffer";
        message.AddString(root, name, "v");
        name.assign(name.size(), 'x');
    }
    for (int i = 0; i < 2; ++i) {
        const std::string name = "member_with_a_long_name_" + std::to_string(i);
        message.AddObject(root, name);
    }
    EXPECT_EQ(message.ToString(), R"({"a name longer than any short-string buffer":"v",)"
                                  R"("member_with_a_long_name_0":{},"member_with_a_long_name_1":{}})");
}

// Far more than the message's own first block of memory.
TEST(JsonMsgTest, LargeDocuments) {
    JsonMsg message;
    auto& root = message.Root();
    root.SetObject();
    auto& list = message.AddArray(root, "l");
    const std::string text(100000, 'x');
    for (int i = 0; i < 20; ++i) {
        auto& object = message.AddObject(list, "");
        message.AddString(object, "t", text);
    }
    const std::string json = message.ToString();
    JsonDocument parsed;
    ASSERT_FALSE(parsed.Parse(json).IsError());
    ASSERT_EQ(parsed["l"].Size(), 20u);
    EXPECT_EQ(std::string(parsed["l"][19]["t"].GetString()), text);
}

// Outside text with control characters and ill-formed UTF-8 still gives valid JSON, with
// U+FFFD in place of each ill-formed subpart.
TEST(JsonMsgTest, HostileTextGivesValidJson) {
    const std::string hostile = std::string("a\0b\x01\x1F\n\r\t\"\\/\x7F", 12) +
                                "\xFF\xC3(\xED\xA0\x80"
                                "\xE6\x97";
    const std::string repaired = std::string("a\0b\x01\x1F\n\r\t\"\\/\x7F", 12) +
                                 "\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    JsonMsg message;
    auto& root = message.Root();
    root.SetObject();
    message.AddString(root, hostile, hostile);
    message.AddValue(root, "v", Value(hostile));
    const std::string json = message.ToString();

    JsonDocument parsed;
    ASSERT_FALSE(parsed.Parse<rapidjson::kParseValidateEncodingFlag>(json).IsError()) << json;
    ASSERT_EQ(parsed.MemberCount(), 2u);
    const auto& first = *parsed.MemberBegin();
    EXPECT_EQ(std::string(first.name.GetString(), first.name.GetStringLength()), repaired);
    EXPECT_EQ(std::string(first.value.GetString(), first.value.GetStringLength()), repaired);
    EXPECT_EQ(std::string(parsed["v"].GetString(), parsed["v"].GetStringLength()), repaired);
    // Control characters never appear raw.
    for (const char c : json) {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
    }
}

// A double put into the document directly is still never written as a bare NaN.
TEST(JsonMsgTest, NonFiniteDoubleSetDirectlyIsWrittenAsNull) {
    JsonMsg message;
    auto& root = message.Root();
    root.SetArray();
    root.PushBack(std::numeric_limits<double>::quiet_NaN(), message.GetAllocator());
    root.PushBack(-std::numeric_limits<double>::infinity(), message.GetAllocator());
    root.PushBack(0.25, message.GetAllocator());
    EXPECT_EQ(message.ToString(), "[null,null,0.25]");
}

// Broken contracts inside the JSON library throw instead of ending the process.
TEST(JsonMsgTest, MisuseThrows) {
    JsonMsg message;
    auto& root = message.Root();
    EXPECT_THROW(message.AddString(root, "a", "b"), JsonError);  // root is null, not an object
    root.SetArray();
    EXPECT_THROW(message.AddValue(root, "a", Value(1)), JsonError);
    EXPECT_THROW(root.GetString(), JsonError);
    EXPECT_THROW(root[0u], JsonError);
    static_assert(std::is_base_of_v<std::runtime_error, JsonError>);
}

}  // namespace
