#include "common/platform/Console.h"

#include "tests/support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ConsoleTest, WritesWideTextAsUtf8AndNarrowTextAsItIs) {
    ConsoleCapture console;
    std::wstring withSurrogate = L"s";
    withSurrogate.push_back(static_cast<wchar_t>(0xD800));  // cannot be encoded: dropped
    ConsoleWrite(L"caf\u00E9 ");
    ConsoleWrite("\xE2\x82\xAC ");
    ConsoleWriteLine(L"\U0001F600");
    ConsoleWriteLine("narrow \xC3\xA9");
    ConsoleWriteLine(withSurrogate);
    ConsoleWriteLine(L"");
    EXPECT_EQ(console.Text(), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\nnarrow \xC3\xA9\ns\n\n");
}

TEST(ConsoleTest, LinesFromSeveralThreadsStayWhole) {
    ConsoleCapture console;
    constexpr int Threads = 8;
    constexpr int LinesPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t] {
            // Long lines, wide and narrow, so that a torn write would show.
            const std::string narrow = "thread " + std::to_string(t) + " " + std::string(300, 'a' + t);
            const std::wstring wide = L"thread " + std::to_wstring(t) + L" " + std::wstring(300, L'\u00E0' + t);
            for (int i = 0; i < LinesPerThread; ++i) {
                if (i % 2 == 0) {
                    ConsoleWriteLine(narrow);
                } else {
                    ConsoleWriteLine(wide);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::map<std::string, int> seen;
    std::istringstream lines(console.Text());
    for (std::string line; std::getline(lines, line);) ++seen[line];
    ASSERT_EQ(seen.size(), 2u * Threads);
    for (const auto& [line, count] : seen) {
        EXPECT_EQ(count, LinesPerThread / 2) << line.substr(0, 12);
    }
}

}  // namespace
