// Batch bodies come from outside: counting one must give the thorough reader's verdict, error
// text and counts for any text, and never crash or hang.
#include "tools/testserver/IngestionChecks.h"

#include "tests/support/FuzzWatchdog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

const char* const kSeeds[] = {
    "{\"messages\":[]}",
    "{\"timestampValidation\":true,\"messages\":[{\"id\":1,\"fields\":[{\"name\":\"user\",\"content\":\"a.b\"},"
    "{\"name\":\"n\",\"content\":-12.5e-3}],\"text\":\"x \\\"y\\\" \\\\ \\u00e9 \xC3\xA9\xE2\x82\xAC\","
    "\"timestamp\":1709251200038},{\"a\":[true,false,null,[],{}]}]}",
    "{ \"x\" : [ 1 , { \"messages\" : 2 } ] ,\n\"messages\" : [ { } , {\"\\ud83d\\ude00\":\"\xF0\x9F\x98\x80\"} ] }",
    "{\"messages\":[{\"t\":\"0123456789abcdef0123456789abcdef0123456789\"}],\"timestampValidation\":false}",
};

// Pieces that make a text more or less JSON, for insertions.
const char* const kPieces[] = {"{",
                               "}",
                               "[",
                               "]",
                               "\"",
                               ":",
                               ",",
                               "\\",
                               "\\u",
                               "\\ud800",
                               "\\udc00",
                               "e",
                               "E+",
                               "-",
                               ".",
                               "0",
                               "1e309",
                               "true",
                               "null",
                               "messages",
                               "\"messages\":",
                               " ",
                               "\t",
                               "\x01",
                               "\x80",
                               "\xC3",
                               "\xED\xA0\x80",
                               "\xF4\x90\x80\x80",
                               "{}",
                               "[]",
                               "\0"};

std::string Mutate(std::mt19937& rng, std::string text) {
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::size_t changes = 1 + below(3);
    for (std::size_t k = 0; k < changes; ++k) {
        const std::size_t at = below(text.size() + 1);
        switch (below(6)) {
        case 0:
            if (at < text.size()) text[at] = static_cast<char>(below(256));
            break;
        case 1: {
            const char* piece = kPieces[below(std::size(kPieces))];
            text.insert(at, *piece ? std::string(piece) : std::string(1, '\0'));
            break;
        }
        case 2:
            if (at < text.size()) text.erase(at, 1 + below(std::min<std::size_t>(8, text.size() - at)));
            break;
        case 3:
            text.resize(at);
            break;
        case 4: {
            // A copy of a piece of the text elsewhere: nesting and repeated members.
            const std::size_t from = below(text.size() + 1);
            const std::size_t length = below(text.size() - from + 1);
            text.insert(at, text.substr(from, length));
            break;
        }
        default:
            if (at < text.size()) text[at] = "{}[]\",:\\ 0"[below(10)];
            break;
        }
    }
    return text;
}

TEST(IngestionChecksFuzzTest, CountingGivesTheReadersVerdictOnAnyText) {
    fuzzsupport::Watchdog watchdog;
    int refused = 0;
    for (std::uint32_t seed = 1; seed <= 20000; ++seed) {
        std::mt19937 rng(seed);
        const std::string json = Mutate(rng, kSeeds[rng() % std::size(kSeeds)]);
        const std::string label = "seed " + std::to_string(seed) + ": " + std::to_string(json.size()) + " bytes";
        SCOPED_TRACE(label);
        watchdog.Begin(label);
        const BatchBody thorough = ReadBatchBody(json, false);
        const BatchBody fast = CountBatchBody(json);
        ASSERT_EQ(fast.error, thorough.error) << json;
        ASSERT_EQ(fast.events, thorough.events) << json;
        ASSERT_EQ(fast.timestampValidation, thorough.timestampValidation) << json;
        refused += !thorough.error.empty();
    }
    // Both verdicts must have been met often for the agreement to mean anything.
    EXPECT_GT(refused, 2000);
    EXPECT_LT(refused, 19000);
}

}  // namespace
