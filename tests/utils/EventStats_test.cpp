#include "common/utils/EventStats.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

const int64_t kSecond = 1000000000;

class EventStatsTest : public ::testing::Test {
protected:
    EventStatsTest() : _stats(60000, 5000, [this] { return _now; }) {}

    double Rate() {
        boost::posix_time::ptime start;
        uint64_t ingested = 0;
        int64_t dropped = 0;
        double rate = -1;
        _stats.GetStats(start, ingested, dropped, rate);
        return rate;
    }

    int64_t _now = 7 * kSecond;  // the window starts wherever the clock stands
    EventStats _stats;
};

TEST_F(EventStatsTest, FreshStatisticsAreZero) {
    const auto before = boost::posix_time::microsec_clock::universal_time();
    EventStats stats(60000, 5000);
    const auto after = boost::posix_time::microsec_clock::universal_time();
    boost::posix_time::ptime start;
    uint64_t ingested = 1;
    int64_t dropped = 1;
    double rate = 1;
    stats.GetStats(start, ingested, dropped, rate);
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    EXPECT_EQ(ingested, 0u);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(rate, 0.0);
    EXPECT_EQ(stats.GetExtracted(), 0);
}

TEST_F(EventStatsTest, OpenSlotCountsOnlyOnceItCloses) {
    const int64_t begin = _now;
    for (int i = 0; i < 6; ++i) {
        _stats.AddIngested(100);
        _now += kSecond / 2;
    }
    _now = begin + 5 * kSecond - 1;
    EXPECT_EQ(Rate(), 0.0);
    _now = begin + 5 * kSecond;
    EXPECT_EQ(Rate(), 10.0);
}

TEST_F(EventStatsTest, ClosedSlotLeavesTheWindowAfterTwelveMoreSlots) {
    const int64_t begin = _now;
    _stats.AddIngested(600);
    _now = begin + 5 * kSecond;
    EXPECT_EQ(Rate(), 10.0);
    _now = begin + 65 * kSecond - 1;
    EXPECT_EQ(Rate(), 10.0);
    _now = begin + 65 * kSecond;
    EXPECT_EQ(Rate(), 0.0);
}

TEST(EventStatsSilenceTest, SilenceOfAMinuteClearsTheWindow) {
    struct Case {
        int64_t silence;
        double rate;  // after 600 events, the silence, and 60 more events
    };
    const Case cases[] = {
        {55 * kSecond, 10.0},
        {60 * kSecond - 1, 10.0},
        {60 * kSecond, 0.0},
        {3600 * kSecond, 0.0},
    };
    for (const auto& c : cases) {
        int64_t now = 0;
        EventStats stats(60000, 5000, [&now] { return now; });
        stats.AddIngested(600);
        now = c.silence;
        stats.AddIngested(60);
        boost::posix_time::ptime start;
        uint64_t ingested = 0;
        int64_t dropped = 0;
        double rate = -1;
        stats.GetStats(start, ingested, dropped, rate);
        EXPECT_EQ(rate, c.rate) << c.silence;
        EXPECT_EQ(ingested, 660u);
        // The 60 count once their slot has closed.
        now = c.silence + 5 * kSecond;
        stats.GetStats(start, ingested, dropped, rate);
        EXPECT_EQ(rate, c.rate + 1.0) << c.silence;
    }
}

TEST_F(EventStatsTest, SteadyFlowSettlesAtItsRate) {
    for (int tick = 0; tick < 120 * 10; ++tick) {
        _stats.AddIngested(10);
        _now += kSecond / 10;
    }
    EXPECT_EQ(Rate(), 100.0);
}

TEST_F(EventStatsTest, CountsFromManyThreadsAreExact) {
    const int threads = 8;
    const int perThread = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this] {
            for (int i = 0; i < perThread; ++i) {
                _stats.AddExtracted(3);
                _stats.AddDropped(1);
                _stats.AddIngested(2);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    boost::posix_time::ptime start;
    uint64_t ingested = 0;
    int64_t dropped = 0;
    double rate = 0;
    _stats.GetStats(start, ingested, dropped, rate);
    EXPECT_EQ(_stats.GetExtracted(), 3 * threads * perThread);
    EXPECT_EQ(dropped, threads * perThread);
    EXPECT_EQ(ingested, 2u * threads * perThread);
}

}  // namespace
