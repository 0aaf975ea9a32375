// The wrapper's two ways to read JSON: however deep the text, neither exhausts the stack, and
// the reading options a caller adds still apply.
#include "common/json/RapidJson.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// Deeper than any thread's stack could follow one level per call.
constexpr std::size_t kDeep = 2000000;

// Counts the arrays the reader reports and the deepest nesting among them.
struct Depths : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Depths> {
    bool StartArray() {
        ++arrays;
        if (++depth > deepest) deepest = depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth;
        return true;
    }
    std::size_t arrays = 0, depth = 0, deepest = 0;
};

TEST(RapidJsonTest, DocumentsOfAnyDepthAreRead) {
    const std::string nested = std::string(kDeep, '[') + std::string(kDeep, ']');
    JsonDocument document;
    ASSERT_FALSE(document.Parse(nested).IsError());
    EXPECT_TRUE(document.IsArray());

    // An unclosed one is an error like any other, and leaves the document as it was.
    const rapidjson::ParseResult unclosed = document.Parse(std::string(kDeep, '['));
    EXPECT_EQ(unclosed.Code(), rapidjson::kParseErrorValueInvalid);
    EXPECT_EQ(unclosed.Offset(), kDeep);
    EXPECT_TRUE(document.IsArray());
}

TEST(RapidJsonTest, HandlersOfAnyDepthAreFed) {
    std::string nested = std::string(kDeep, '[') + std::string(kDeep, ']');
    rapidjson::StringStream stream(nested.c_str());
    Depths depths;
    ASSERT_FALSE(ReadJson(stream, depths).IsError());
    EXPECT_EQ(depths.arrays, kDeep);
    EXPECT_EQ(depths.deepest, kDeep);

    rapidjson::InsituStringStream inPlace(nested.data());
    Depths again;
    ASSERT_FALSE(ReadJson<rapidjson::kParseInsituFlag>(inPlace, again).IsError());
    EXPECT_EQ(again.deepest, kDeep);
}

TEST(RapidJsonTest, AddedOptionsApply) {
    const std::string badUtf8 = "[\"\xC3\x28\"]";
    JsonDocument document;
    EXPECT_FALSE(document.Parse(badUtf8).IsError());
    EXPECT_EQ(document.Parse<rapidjson::kParseValidateEncodingFlag>(badUtf8).Code(),
              rapidjson::kParseErrorStringInvalidEncoding);

    rapidjson::StringStream stream("[1] [2]");
    Depths depths;
    EXPECT_EQ(ReadJson(stream, depths).Code(), rapidjson::kParseErrorDocumentRootNotSingular);
    rapidjson::StringStream first("[1] [2]");
    EXPECT_FALSE(ReadJson<rapidjson::kParseStopWhenDoneFlag>(first, depths).IsError());
}

}  // namespace
