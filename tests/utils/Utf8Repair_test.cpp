#include "common/utils/Utf8Repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8RepairTest, ReplacesEachMaximalIllFormedSubpart) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"ascii", "plain text, longer than one word", "plain text, longer than one word"},
        {"valid mixed", "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z", "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z"},
        {"bounds", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
        {"stray continuation",
         "a\x80"
         "b",
         "a" + kFFFD + "b"},
        {"two stray continuations", "\x80\xBF", kFFFD + kFFFD},
        {"bad lead bytes", "\xC0\xC1\xF5\xFF", kFFFD + kFFFD + kFFFD + kFFFD},
        {"overlong two bytes", "\xC0\xAF", kFFFD + kFFFD},
        {"overlong three bytes", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
        {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"truncated three-byte, one replacement",
         "\xE6\x97"
         "a",
         kFFFD + "a"},
        {"truncated four-byte at end", "ab\xF0\x9F\x98", "ab" + kFFFD},
        {"lead then lead", "\xC3\xC3\xA9", kFFFD + "\xC3\xA9"},
        {"invalid after a long ascii run", "0123456789abcdef\xFF", "0123456789abcdef" + kFFFD},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RepairUtf8(c.input), c.expected) << c.name;
        EXPECT_EQ(IsValidUtf8(c.input), c.input == c.expected) << c.name;
        EXPECT_TRUE(IsValidUtf8(c.expected)) << c.name;
    }
}

TEST(Utf8RepairTest, AppendKeepsWhatIsThere) {
    std::string out = "x";
    AppendRepairedUtf8(
        "\xFF"
        "y",
        out);
    EXPECT_EQ(out, "x" + kFFFD + "y");
}

// Positions are characters of the repaired text: each replacement counts once for the bytes it
// stands for.
TEST(Utf8RepairTest, CharCounterCountsRepairedCharacters) {
    // a, é (2 bytes), b, stray 0x80, E6 97 (one subpart), c
    const std::string text =
        "a\xC3\xA9"
        "b\x80\xE6\x97"
        "c";
    const struct {
        std::size_t offset;
        unsigned expected;
    } steps[] = {
        {0, 0}, {1, 1}, {2, 2},  // inside é: é began before
        {3, 2}, {4, 3}, {5, 4},   {6, 5},
        {7, 5}, {8, 6}, {100, 6}, {1, 1},  // smaller offset: counts again from the start
        {4, 3},
    };
    RepairedCharCounter counter(text);
    for (const auto& step : steps) {
        EXPECT_EQ(counter.ToCharOffset(step.offset), step.expected) << step.offset;
    }
}

// Long ASCII runs between other characters, offsets rising and falling at random: each answer is
// the character count of the repaired text up to the offset (a sequence cut there is one
// replacement, as the unit that began before it counts once).
TEST(Utf8RepairTest, CharCounterMatchesTheRepairedPrefixOnMixedText) {
    std::mt19937 random(20241212);
    const char* const pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80",
                                  "\xE6\x97", "\xFF",         "\xED\xA0\x80"};
    auto charsOf = [](const std::string& valid) {
        unsigned count = 0;
        for (const char c : valid) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return count;
    };
    for (int round = 0; round < 200; ++round) {
        std::string text;
        while (text.size() < 300) {
            text.append(random() % 40, static_cast<char>('a' + random() % 26));
            text += pieces[random() % std::size(pieces)];
        }
        RepairedCharCounter counter(text);
        for (int query = 0; query < 20; ++query) {
            const std::size_t offset = random() % (text.size() + 5);
            const unsigned expected = charsOf(RepairUtf8(text.substr(0, std::min(offset, text.size()))));
            ASSERT_EQ(counter.ToCharOffset(offset), expected) << "round " << round << ", offset " << offset;
        }
    }
}

// ASCII is skipped sixteen bytes at a time, and the counter answers offsets inside the leading
// ASCII run without counting: one character that is not ASCII, at every place in and across
// those blocks, is still found, repaired and counted.
TEST(Utf8RepairTest, NonAsciiIsFoundAtEveryPosition) {
    for (const std::string piece : {"\xC3\xA9", "\xFF", "\xE6\x97"}) {
        for (std::size_t position = 0; position < 40; ++position) {
            std::string text(40, 'a');
            text.insert(position, piece);
            const bool valid = piece == "\xC3\xA9";
            const std::string repaired =
                std::string(position, 'a') + (valid ? piece : kFFFD) + std::string(40 - position, 'a');
            EXPECT_EQ(IsValidUtf8(text), valid) << position;
            EXPECT_EQ(RepairUtf8(text), repaired) << position;
            RepairedCharCounter counter(text);
            for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
                const unsigned expected = static_cast<unsigned>(offset <= position ? offset
                                                                : offset < position + piece.size()
                                                                    ? position + 1
                                                                    : std::min(offset, text.size()) - piece.size() + 1);
                ASSERT_EQ(counter.ToCharOffset(offset), expected)
                    << piece.size() << " bytes at " << position << ", offset " << offset;
            }
        }
    }
}

TEST(Utf8RepairTest, CharCounterOnAsciiAnswersSmallerOffsetsDirectly) {
    RepairedCharCounter counter("abcdef");
    EXPECT_EQ(counter.ToCharOffset(5), 5u);
    EXPECT_EQ(counter.ToCharOffset(2), 2u);
    EXPECT_EQ(counter.ToCharOffset(6), 6u);
    EXPECT_EQ(counter.ToCharOffset(0), 0u);
    EXPECT_EQ(counter.ToCharOffset(7), 6u);  // past the end: all characters
    EXPECT_EQ(counter.ToCharOffset(3), 3u);
}

}  // namespace
