#include "common/parsers/Field.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Each case runs on a thread of its own, so that it starts from an empty cache.
template <class Body>
void OnFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
}

FieldList Numbered(int count, const std::string& prefix) {
    FieldList fields;
    for (int i = 0; i < count; ++i) fields.emplace_back(prefix + std::to_string(i), ParsedValue(Value(i)));
    return fields;
}

void ExpectNumbered(const FieldList& fields, int count, const std::string& prefix) {
    ASSERT_EQ(fields.size(), static_cast<size_t>(count));
    int i = 0;
    for (const Field& field : fields) {
        EXPECT_EQ(field.name, prefix + std::to_string(i));
        EXPECT_EQ(field.value.GetInt64(), i);
        ++i;
    }
}

TEST(FieldNodeCacheTest, ReleasedNodesServeTheNextListOfTheThread) {
    OnFreshThread([] {
        const Field* first = nullptr;
        {
            FieldList fields = Numbered(1, "a");
            first = &fields.front();
        }
        FieldList again = Numbered(1, "b");
        EXPECT_EQ(&again.front(), first);
        ExpectNumbered(again, 1, "b");
    });
}

TEST(FieldNodeCacheTest, BlocksOfAnotherSizeAreNeverHandedOutAsNodes) {
    OnFreshThread([] {
        { FieldList fields = Numbered(1, "a"); }  // fixes the cached size to that of a node
        FieldNodeAllocator<char> bytes;
        char* odd = bytes.allocate(1);
        bytes.deallocate(odd, 1);
        FieldList fields = Numbered(2, "b");
        for (const Field& field : fields) EXPECT_NE(static_cast<const void*>(&field), static_cast<void*>(odd));
        ExpectNumbered(fields, 2, "b");
    });
}

TEST(FieldNodeCacheTest, ListsMayDieOnAnotherThreadAndMoreThanTheCacheHolds) {
    // The sanitizer build checks that no block is lost when the threads end.
    const int count = static_cast<int>(kMaxCachedFieldNodes) * 2 + 3;
    std::vector<FieldList> made(3);
    OnFreshThread([&] {
        for (FieldList& fields : made) fields = Numbered(count, "x");
    });
    OnFreshThread([&] {
        made.clear();
        FieldList reused = Numbered(count, "y");
        ExpectNumbered(reused, count, "y");
        FieldList spliced = Numbered(3, "y");
        reused.splice(reused.begin(), spliced);
        EXPECT_EQ(reused.size(), static_cast<size_t>(count) + 3);
    });
}

}  // namespace
