// MergeFields against the field-by-field insertions it stands for: the same
// fields, values and order for any mix of names, duplicates included.
#include "common/core/Event.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, FieldValue>>;

// Short names from a small alphabet, so that duplicates and shared prefixes are common; some
// share their first eight bytes, hold bytes above 0x7F or end in NUL bytes.
Fields RandomFields(std::mt19937& random, std::size_t count, int tag) {
    static const std::string kNames[] = {"a",
                                         "ab",
                                         "b",
                                         "level",
                                         "levels",
                                         "text",
                                         "timestamp",
                                         "z",
                                         "",
                                         "x y",
                                         "timestamp_a",
                                         "timestamp_b",
                                         "timestam",
                                         "filepat",
                                         "filepau",
                                         "\xc3\xa9t\xc3\xa9",
                                         "\xff",
                                         std::string("a\0", 2),
                                         std::string("ab\0\0\0\0\0\0\0", 9)};
    Fields fields;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = kNames[random() % std::size(kNames)];
        fields.emplace_back(name, FieldValue(Value(std::string("v") + std::to_string(tag) + "." + std::to_string(i)),
                                             static_cast<std::uint16_t>(i), 1));
    }
    return fields;
}

FieldMap InsertEach(const Fields& fields, bool replace) {
    FieldMap map;
    for (const auto& [name, value] : fields) {
        if (replace) {
            map.insert_or_assign(name, value);
        } else {
            map.try_emplace(name, value);
        }
    }
    return map;
}

// The sort key of a name is its first eight bytes in order, whatever the length and the bytes.
TEST(FieldMapMergeTest, NameKeysOrderAsTheNamesDo) {
    std::mt19937 random(3);
    for (int round = 0; round < 20000; ++round) {
        std::string a(random() % 12, '\0');
        std::string b(random() % 12, '\0');
        for (char& c : a) c = "ab\0\xff"[random() % 4];
        for (char& c : b) c = "ab\0\xff"[random() % 4];
        std::uint64_t expected = 0;
        for (std::size_t i = 0; i < a.size() && i < 8; ++i) {
            expected |= std::uint64_t(static_cast<unsigned char>(a[i])) << (56 - 8 * i);
        }
        ASSERT_EQ(FieldNameKey(a), expected) << a.size() << " bytes";
        const int order = CompareFieldNames(a, b);
        if (FieldNameKey(a) < FieldNameKey(b)) {
            ASSERT_LT(order, 0);
        } else if (FieldNameKey(a) > FieldNameKey(b)) {
            ASSERT_GT(order, 0);
        }
    }
}

TEST(FieldMapMergeTest, MergeMatchesInsertingEachField) {
    std::mt19937 random(11);
    for (const bool replace : {false, true}) {
        for (std::size_t own : {0u, 1u, 3u, 12u}) {
            for (std::size_t added : {0u, 1u, 3u, 12u}) {
                for (int round = 0; round < 30; ++round) {
                    const FieldMap into = InsertEach(RandomFields(random, own, 1), false);
                    const FieldMap from = InsertEach(RandomFields(random, added, 2), false);
                    Fields all(into.begin(), into.end());
                    all.insert(all.end(), from.begin(), from.end());
                    const FieldMap expected = InsertEach(all, replace);

                    FieldMap copied = into;
                    MergeFields(copied, from, replace);
                    EXPECT_EQ(copied, expected) << "replace " << replace << ", own " << own << ", added " << added;

                    FieldMap moved = into;
                    FieldMap source = from;
                    MergeFields(moved, std::move(source), replace);
                    EXPECT_EQ(moved, expected) << "replace " << replace << ", own " << own << ", added " << added;
                }
            }
        }
    }
}

}  // namespace
