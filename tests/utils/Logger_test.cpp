#include "common/utils/Logger.h"

#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/format.hpp>

#include <string_view>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(FormatLocationTest, IsAlwaysTwentyOneCharacters) {
    struct Case {
        int line;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {147, "..\\..\\common\\utils\\Logger.cpp", "Logger:147         | "},
        {12, "/work/src/common/parsers/KVParser.h", "KVParser:12        | "},
        {3, "C:\\src/mixed\\Name.ext.cpp", "Name:3             | "},
        {5, "Makefile", "Makefile:5         | "},
        {7, "dir/README", "README:7           | "},
        {9, "dir/", ":9                 | "},
        {1, "/src/.hidden", ":1                 | "},
        {1234, "/x/ABCDEFGHIJKLMNOPQRSTUVWXYZ.cpp", "ABCDEFGHIJKLMN:1234| "},
        {123456, "/x/abcdefghijklmnop.cpp", "abcdefghijkl:123456| "},
        {2147483647, "/x/abcdefghijklmnop.cpp", "abcdefgh:2147483647| "},
        {0, "a.cpp", "a:0                | "},
    };
    for (const auto& c : cases) {
        const std::string prefix = Logger::FormatLocation(c.line, c.path);
        EXPECT_EQ(prefix, c.expected) << c.path << ":" << c.line;
        EXPECT_EQ(prefix.size(), 21u) << c.path;
    }
}

TEST(LoggerMacroTest, AcceptsWideNarrowNumbersFormatsAndHints) {
    LogCapture log;
    HintStream hint;
    hint << "h\xC3\xA9";
    const std::string narrow = "caf\xC3\xA9";
    const char* null = nullptr;
    const int line = __LINE__ + 1;
    LOG_WARNING << L"wide \u00E9 " << narrow << ' ' << std::string_view("view") << " " << 42 << ' ' << -7LL << ' '
                << 1.5 << ' ' << std::wstring(L"\U0001F600") << ' ' << (boost::format("%d-%s") % 7 % "\xE2\x82\xAC")
                << ' ' << hint << null;
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, Logger::Warning);
    const std::string text = "wide \xC3\xA9 caf\xC3\xA9 view 42 -7 1.5 \xF0\x9F\x98\x80 7-\xE2\x82\xAC h\xC3\xA9";
    EXPECT_EQ(records[0].text, text);
    EXPECT_EQ(records[0].message, Logger::FormatLocation(line, __FILE__) + text);
    EXPECT_EQ(records[0].suffix, "");
}

TEST(LoggerMacroTest, IsOneStatementInAnUnbracedIfElse) {
    for (const bool condition : {true, false}) {
        LogCapture log;
        if (condition)
            LOG_TRACE << "then";
        else
            LOG_ERROR << "else";
        EXPECT_THAT(log.Messages(), ElementsAre(condition ? "then" : "else"));
    }
}

TEST(LoggerMacroTest, DebugLevelGatesDetailedRecordsBeforeComposing) {
    struct Case {
        uint32_t level;
        bool debug;
        bool debug2;
    };
    const Case cases[] = {
        {0, false, false},
        {1, true, false},
        {2, true, true},
        {7, true, true},
        {static_cast<uint32_t>(-1), true, true},  // stored from a negative signed number
    };
    for (const auto& c : cases) {
        LogCapture log(c.level);
        int composed = 0;
        auto compose = [&composed](const char* text) {
            ++composed;
            return text;
        };
        LOG_DEBUG2 << compose("debg2");
        LOG_DEBUG << compose("debug");
        LOG_TRACE << compose("trace");
        LOG_WARNING << compose("warning");
        LOG_ERROR << compose("error");
        LOG_FATAL << compose("fatal");
        std::vector<std::string> expected;
        if (c.debug2) expected.push_back("debg2");
        if (c.debug) expected.push_back("debug");
        for (const char* always : {"trace", "warning", "error", "fatal"}) expected.push_back(always);
        EXPECT_EQ(log.Messages(), expected) << "level " << c.level;
        EXPECT_EQ(composed, static_cast<int>(expected.size())) << "level " << c.level;
        EXPECT_EQ(log.Messages(Logger::Fatal), std::vector<std::string>{"fatal"});
    }
}

TEST(LoggerMacroTest, LogThreadIdWritesEightHexDigits) {
    LogCapture log;
    Logger::LogThreadId("ImporterApiTransport", 0x2a);
    Logger::LogThreadId("x", 0xDEADBEEF);
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].severity, Logger::Trace);
    EXPECT_EQ(records[0].text, "Thread \"ImporterApiTransport\" has id 0x0000002a");
    EXPECT_EQ(records[0].message.substr(0, 7), "Logger:");
    EXPECT_EQ(records[1].text, "Thread \"x\" has id 0xdeadbeef");
}

TEST(LoggerMacroTest, WithoutLogFileRecordsGoToTheConsoleUnlessCaptured) {
    ConsoleCapture console;
    LOG_TRACE << L"caf\u00E9 " << "\xE2\x82\xAC";
    const std::string printed = console.Text();
    EXPECT_THAT(printed, HasSubstr(" <trace> Logger_test:"));
    EXPECT_EQ(printed.substr(printed.size() - 10), "caf\xC3\xA9 \xE2\x82\xAC\n");
    {
        LogCapture log;
        LOG_TRACE << "captured only";
    }
    EXPECT_EQ(console.Text(), printed);
}

// The suppression tests drive the suppressors' clock by hand. Each test starts far later than
// the one before, so that the suppressors of its statements (which live on) see a quiet window
// when a test runs again in the same process.
int64_t g_fakeNow = 0;
int64_t g_start = 0;
int64_t FakeClock() { return g_fakeNow; }
constexpr int64_t Second = 1000000000;

class SuppressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_start += 1000000 * Second;
        g_fakeNow = g_start;
        Logger::SetMonotonicClockForTesting(&FakeClock);
    }
    static void At(int64_t seconds) { g_fakeNow = g_start + seconds * Second; }
    void TearDown() override { Logger::SetMonotonicClockForTesting(nullptr); }
};

TEST_F(SuppressionTest, WritesTwoPerWindowThenCountsDropped) {
    const std::wstring starting = L" \t[Suppressing further messages like this]";
    auto counted = [](int n) {
        return L" \t[" + std::to_wstring(n) + L" messages like this suppressed since last output]";
    };
    struct Step {
        int64_t second;
        bool logged;
        std::wstring suffix;
    };
    const Step steps[] = {
        {0, true, L""},        {1, true, starting},    {2, false, L""},
        {3, false, L""},       {40, true, counted(2)},  // the window is measured from its first message
        {41, false, L""},      {75, true, counted(1)},  // "messages" stays plural
        {200, true, L""},                               // a quiet window ends the suppression
        {201, true, starting}, {202, false, L""},
    };
    RepeatedMessageSuppressor suppressor;
    for (const auto& step : steps) {
        At(step.second);
        std::wstring suffix;
        EXPECT_EQ(suppressor.ShouldLog(suffix), step.logged) << "second " << step.second;
        EXPECT_EQ(suffix, step.suffix) << "second " << step.second;
    }
}

TEST_F(SuppressionTest, FirstWindowRunsFromConstruction) {
    RepeatedMessageSuppressor suppressor;
    std::wstring suffix;
    At(29);
    EXPECT_TRUE(suppressor.ShouldLog(suffix));
    At(31);  // a new window: this is its first message
    EXPECT_TRUE(suppressor.ShouldLog(suffix));
    EXPECT_EQ(suffix, L"");
}

TEST_F(SuppressionTest, NonZeroDebugLevelWritesEverythingWithoutNotes) {
    LogCapture log(1);
    RepeatedMessageSuppressor suppressor;
    for (int i = 0; i < 5; ++i) {
        std::wstring suffix;
        EXPECT_TRUE(suppressor.ShouldLog(suffix));
        EXPECT_EQ(suffix, L"");
    }
}

TEST_F(SuppressionTest, EachStatementHasItsOwnStateAndAttachesTheNote) {
    LogCapture log;
    auto emit = [](int i) {
        ORVA_LOG_SUPPRESSED(Logger::Error) << "first " << i;
        ORVA_LOG_SUPPRESSED(Logger::Warning) << "second " << i;
    };
    for (int i = 0; i < 4; ++i) emit(i);
    At(40);
    emit(4);

    const std::string starting = " \t[Suppressing further messages like this]";
    const std::string counted = " \t[2 messages like this suppressed since last output]";
    struct Expected {
        Logger::SeverityLevel severity;
        std::string text;
        std::string suffix;
    };
    const Expected expected[] = {
        {Logger::Error, "first 0", ""},       {Logger::Warning, "second 0", ""},
        {Logger::Error, "first 1", starting}, {Logger::Warning, "second 1", starting},
        {Logger::Error, "first 4", counted},  {Logger::Warning, "second 4", counted},
    };
    const auto records = log.Records();
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].severity, expected[i].severity) << i;
        EXPECT_EQ(records[i].text, expected[i].text) << i;
        EXPECT_EQ(records[i].suffix, expected[i].suffix) << i;
    }
}

TEST_F(SuppressionTest, DebugGatedSuppressedStatementMakesNothing) {
    LogCapture log;
    ORVA_LOG_SUPPRESSED(Logger::Debug) << "hidden";
    EXPECT_THAT(log.Records(), IsEmpty());
}

}  // namespace
