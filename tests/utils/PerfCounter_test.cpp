#include "common/utils/PerfCounter.h"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PerfCounterTest, FormatsThousandsAndMicroseconds) {
    struct Case {
        int64_t value;
        std::string thousands;
    };
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567890, "1,234,567,890"},
        {-1234, "-1,234"},
        {INT64_MAX, "9,223,372,036,854,775,807"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatThousands(c.value), c.thousands) << c.value;
    }
    const Case micro[] = {
        {1999, "1"},
        {999, "0"},
        {-1999, "-1"},
        {1234567890123, "1,234,567,890"},
    };
    for (const auto& c : micro) {
        EXPECT_EQ(FormatMicroseconds(c.value), c.thousands) << c.value;
    }
}

std::string Left(const std::string& text, size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string Right(const std::string& text, size_t width) {
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// name; interval count, minimum, maximum, average, total; the same for all samples.
std::string ReportLine(const std::string& name, const std::vector<std::string>& interval,
                       const std::vector<std::string>& total) {
    return Left(name, 36) + " " + Right(interval[0], 9) + " " + Right(interval[1], 11) + " " + Right(interval[2], 11) +
           " " + Right(interval[3], 11) + " " + Right(interval[4], 14) + "    " + Right(total[0], 10) + " " +
           Right(total[1], 12) + " " + Right(total[2], 12) + " " + Right(total[3], 12) + " " + Right(total[4], 15);
}

TEST(PerfCounterTest, ReportLineOfAnUnusedCounterHasNoMinimum) {
    TimeCounter counter("Empty", 1);
    EXPECT_EQ(counter.GetReportLine(), ReportLine("Empty", {"0", "", "0", "0", "0"}, {"0", "", "0", "0", "0"}));
}

TEST(PerfCounterTest, ReportLineRendersMicrosecondsOfIntervalAndTotal) {
    TimeCounter counter("CFAPI Ingestion Request", 0);
    counter.Add(1500);
    counter.Add(2600);
    // The average is taken on nanoseconds: 4,100 / 2 = 2,050 ns.
    EXPECT_EQ(counter.GetReportLine(),
              ReportLine("CFAPI Ingestion Request", {"2", "1", "2", "2", "4"}, {"2", "1", "2", "2", "4"}));

    counter.ResetInterval();
    EXPECT_EQ(counter.GetReportLine(),
              ReportLine("CFAPI Ingestion Request", {"0", "", "0", "0", "0"}, {"2", "1", "2", "2", "4"}));

    counter.Add(10000000);
    EXPECT_EQ(counter.GetReportLine(),
              ReportLine("CFAPI Ingestion Request", {"1", "10,000", "10,000", "10,000", "10,000"},
                         {"3", "1", "10,000", "3,334", "10,004"}));
}

TEST(PerfCounterTest, TotalStatsMergeCumulativeAndInterval) {
    TimeCounter counter("Merge", 1);
    counter.Add(50);
    counter.Add(70);
    counter.ResetInterval();
    counter.Add(10);
    counter.Add(30);
    const TimeStats stats = counter.GetTotalStats();
    EXPECT_EQ(stats.minimum, 10);
    EXPECT_EQ(stats.maximum, 70);
    EXPECT_EQ(stats.total, 160);
    EXPECT_EQ(stats.count, 4);
    EXPECT_EQ(stats.average, 40);

    TimeCounter fresh("Fresh", 1);
    const TimeStats none = fresh.GetTotalStats();
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.average, 0);
    EXPECT_EQ(none.maximum, 0);
}

TEST(PerfCounterTest, SameNameGetsANumberUntilThePlainNameIsFree) {
    auto first = std::make_unique<TimeCounter>("ParseExecutor::Execute", 1);
    auto second = std::make_unique<TimeCounter>("ParseExecutor::Execute", 1);
    auto third = std::make_unique<TimeCounter>("ParseExecutor::Execute", 1);
    EXPECT_EQ(first->GetName(), "ParseExecutor::Execute");
    EXPECT_EQ(second->GetName(), "ParseExecutor::Execute 2");
    EXPECT_EQ(third->GetName(), "ParseExecutor::Execute 3");
    EXPECT_EQ(second->GetReportLine().substr(0, 25), "ParseExecutor::Execute 2 ");

    first.reset();
    TimeCounter again("ParseExecutor::Execute", 1);
    EXPECT_EQ(again.GetName(), "ParseExecutor::Execute");
    second.reset();
    TimeCounter fourth("ParseExecutor::Execute", 1);
    EXPECT_EQ(fourth.GetName(), "ParseExecutor::Execute 2");
}

TEST(PerfCounterTest, RegistryIsRebuiltAfterTheLastCounterLeaves) {
    for (int round = 0; round < 3; ++round) {
        TimeCounter a("A", 1);
        TimeCounter b("A", 1);
        EXPECT_EQ(b.GetName(), "A 2");
    }
}

TEST(PerfCounterTest, CountersCreatedOnManyThreadsGetDistinctNames) {
    const int threads = 8;
    std::vector<std::unique_ptr<TimeCounter>> counters(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&counters, t] { counters[t] = std::make_unique<TimeCounter>("Shared", 1); });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::set<std::string> names;
    for (const auto& counter : counters) {
        names.insert(counter->GetName());
    }
    const std::set<std::string> expected = {"Shared",   "Shared 2", "Shared 3", "Shared 4",
                                            "Shared 5", "Shared 6", "Shared 7", "Shared 8"};
    EXPECT_EQ(names, expected);
}

TEST(PerfCounterTest, ConcurrentSamplesAreAllCounted) {
    TimeCounter counter("Concurrent", 1);
    const int threads = 8;
    const int perThread = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&counter, t] {
            for (int i = 1; i <= perThread; ++i) {
                counter.Add(t * perThread + i);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const int64_t n = int64_t(threads) * perThread;
    const TimeStats stats = counter.GetTotalStats();
    EXPECT_EQ(stats.count, n);
    EXPECT_EQ(stats.total, n * (n + 1) / 2);
    EXPECT_EQ(stats.minimum, 1);
    EXPECT_EQ(stats.maximum, n);
}

// Each thread adds to a slot of its own, which a thread finds again by the counter's number:
// counters used in turn on one thread (more than a thread keeps at hand), counters made at the
// address of a destroyed one, and threads that have ended must all keep their samples apart.
TEST(PerfCounterTest, SamplesOfManyCountersAndThreadsStayWithTheirCounter) {
    std::vector<std::unique_ptr<TimeCounter>> counters;
    for (int c = 0; c < 20; ++c) counters.push_back(std::make_unique<TimeCounter>("Many", 1));
    for (int round = 1; round <= 3; ++round) {
        for (int c = 0; c < 20; ++c) counters[c]->Add(c * 100 + round);
    }
    std::thread([&counters] { counters[3]->Add(1); }).join();
    for (int c = 0; c < 20; ++c) {
        const TimeStats stats = counters[c]->GetTotalStats();
        EXPECT_EQ(stats.count, c == 3 ? 4 : 3) << c;
        EXPECT_EQ(stats.total, 3 * c * 100 + 6 + (c == 3 ? 1 : 0)) << c;
        EXPECT_EQ(stats.minimum, c == 3 ? 1 : c * 100 + 1) << c;
        EXPECT_EQ(stats.maximum, c * 100 + 3) << c;
    }
    for (int round = 0; round < 3; ++round) {
        counters[5] = std::make_unique<TimeCounter>("Again", 1);
        counters[5]->Add(7);
        const TimeStats stats = counters[5]->GetTotalStats();
        EXPECT_EQ(stats.count, 1);
        EXPECT_EQ(stats.total, 7);
    }
}

// A fresh interval forgets the extremes of every thread's earlier samples, also of a thread that
// adds nothing after the reset, while the totals keep them.
TEST(PerfCounterTest, ResetIntervalStartsFreshExtremesOnEveryThread) {
    TimeCounter counter("Threads", 1);
    counter.Add(5000);
    std::thread([&counter] { counter.Add(1000); }).join();
    std::thread([&counter] { counter.Add(9000); }).join();
    counter.ResetInterval();
    counter.Add(3000);
    EXPECT_EQ(counter.GetReportLine(), ReportLine("Threads", {"1", "3", "3", "3", "3"}, {"4", "1", "9", "4", "18"}));
    counter.ResetInterval();
    counter.ResetInterval();
    std::thread([&counter] { counter.Add(-20); }).join();
    const TimeStats total = counter.GetTotalStats();
    EXPECT_EQ(total.minimum, -20);
    EXPECT_EQ(total.maximum, 9000);
    EXPECT_EQ(counter.GetReportLine(), ReportLine("Threads", {"1", "0", "0", "0", "0"}, {"5", "0", "9", "3", "17"}));
}

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

TEST(PerfCounterTest, ScopedTimerAddsElapsedTimeOnEveryWayOut) {
    g_now = 1000;
    TimeCounter counter("Scoped", 1);
    {
        ScopedTimer timer(counter, FakeNow);
        g_now += 250;
    }
    try {
        ScopedTimer timer(counter, FakeNow);
        g_now += 4000;
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    const TimeStats stats = counter.GetTotalStats();
    EXPECT_EQ(stats.count, 2);
    EXPECT_EQ(stats.minimum, 250);
    EXPECT_EQ(stats.maximum, 4000);
    EXPECT_EQ(stats.total, 4250);
}

}  // namespace
