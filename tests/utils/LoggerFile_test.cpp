#include "common/utils/Logger.h"

#include "common/platform/ThreadId.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/FileModes.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        _root = fs::temp_directory_path() / fs::unique_path("orva-log-%%%%-%%%%-%%%%");
        _folder = _root / "logs";
    }
    void TearDown() override {
        Logger::Shutdown();
        g_debugLevel.store(0);
        boost::system::error_code ignored;
        fs::remove_all(_root, ignored);
    }

    void InitSmall(uintmax_t rotationSize, uintmax_t maxTotalSize) {
        Logger::FileLimits limits;
        limits.rotationSize = rotationSize;
        limits.maxTotalSize = maxTotalSize;
        Logger::Init(_folder.wstring(), L"app", limits);
    }

    static void WriteFile(const fs::path& path, size_t size, std::time_t modified) {
        std::ofstream(path.string(), std::ios::binary) << std::string(size, 'x');
        fs::last_write_time(path, modified);
    }

    static std::string ReadFile(const fs::path& path) {
        std::ifstream in(path.string(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // The log files of base name "app" by counter, and every file name in the folder.
    std::map<int, fs::path> LogFiles() const {
        static const std::regex pattern(R"(app_\d{4}-\d\d-\d\d_(\d{2,})\.log)");
        std::map<int, fs::path> files;
        for (const auto& entry : fs::directory_iterator(_folder)) {
            std::smatch match;
            const std::string name = entry.path().filename().string();
            if (std::regex_match(name, match, pattern)) files[std::stoi(match[1])] = entry.path();
        }
        return files;
    }
    std::vector<std::string> FileNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(_folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path _root;
    fs::path _folder;
};

TEST_F(LogFileTest, EveryHeaderIsSixtySevenColumns) {
    Logger::Init(_folder.wstring(), L"app");
    g_debugLevel.store(2);
    const int firstLine = __LINE__ + 1;
    LOG_DEBUG2 << "m";
    LOG_DEBUG << "m";
    LOG_TRACE << "m";
    LOG_WARNING << "m";
    LOG_ERROR << "m";
    LOG_FATAL << "m";
    ORVA_LOG(static_cast<Logger::SeverityLevel>(7)) << "m";
    Logger::Shutdown();

    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, 0);
    std::istringstream content(ReadFile(files.begin()->second));
    std::vector<std::string> labels;
    std::string line;
    char thread[16];
    std::snprintf(thread, sizeof thread, "0x%08x", CurrentThreadId());
    const std::regex header(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}) (0x[0-9a-f]{8}) <([^>]+)> )");
    while (std::getline(content, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, header, std::regex_constants::match_continuous)) << line;
        EXPECT_EQ(match[2], thread);
        const int statementLine = firstLine + static_cast<int>(labels.size());
        labels.push_back(match[3]);
        EXPECT_EQ(line.substr(match.length()), Logger::FormatLocation(statementLine, __FILE__) + "m");
        if (labels.back().size() == 5) {
            EXPECT_EQ(match.length(), 46) << line;  // so the message proper starts at column 67
        }
    }
    EXPECT_THAT(labels, ElementsAre("debg2", "debug", "trace", "warng", "error", "fatal", "7"));
}

// Stands still within a test; later in each test, so that statements run again in the same
// process start with a quiet window.
int64_t g_fixedNow = 0;
int64_t FixedClock() { return g_fixedNow; }

TEST_F(LogFileTest, RecordsFromSeveralThreadsCarryTheirOwnThreadIds) {
    Logger::Init(_folder.wstring(), L"app");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            char id[16];
            std::snprintf(id, sizeof id, "0x%08x", CurrentThreadId());
            for (int i = 0; i < 50; ++i) LOG_TRACE << id;
        });
    }
    for (auto& thread : threads) thread.join();
    Logger::Shutdown();

    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    std::istringstream lines(ReadFile(files.begin()->second));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line.size(), 77u) << line;
        EXPECT_EQ(line.substr(27, 10), line.substr(67)) << line;
    }
    EXPECT_EQ(count, 200);
}

TEST_F(LogFileTest, TextSuffixAndLineBreaksReachTheFileAsUtf8) {
    g_fixedNow += int64_t{1000000} * 1000000000;
    Logger::SetMonotonicClockForTesting(&FixedClock);
    Logger::Init(_folder.wstring(), L"app");
    LogCapture capture;  // sees the same records as the file
    LOG_TRACE << L"wide \u00E9\u20AC\U0001F600 " << "narrow \xC3\xA9\xE2\x82\xAC";
    for (int i = 0; i < 2; ++i) ORVA_LOG_SUPPRESSED(Logger::Warning) << L"\u00FC" << i;
    LOG_TRACE << "line one\nline two";
    Logger::Shutdown();
    Logger::SetMonotonicClockForTesting(nullptr);

    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string content = ReadFile(files.begin()->second);
    ASSERT_FALSE(content.empty());
    EXPECT_NE(content[0], '\xEF');  // no byte-order mark
    std::vector<std::string> messages;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        messages.push_back(line.size() > 67 && line[46] != ' ' ? line.substr(67) : line);
    }
    EXPECT_THAT(messages, ElementsAre("wide \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 narrow \xC3\xA9\xE2\x82\xAC",
                                      "\xC3\xBC"
                                      "0",
                                      "\xC3\xBC"
                                      "1 \t[Suppressing further messages like this]",
                                      "line one", "line two"));
    EXPECT_EQ(capture.Records().size(), 4u);
    EXPECT_EQ(capture.Records()[2].suffix, " \t[Suppressing further messages like this]");
}

TEST_F(LogFileTest, InitCreatesMissingFoldersAndReportsOneThatCannotBe) {
    _folder = _root / "a" / "b" / "logs";
    Logger::Init(_folder.wstring(), L"app");
    EXPECT_TRUE(fs::is_directory(_folder));
    Logger::Shutdown();

    std::ofstream((_root / "plain").string()) << "not a folder";
    _folder = _root / "plain" / "logs";
    EXPECT_THROW(Logger::Init(_folder.wstring(), L"app"), fs::filesystem_error);
}

// Another local user must not be able to rewrite the log, whatever the umask: the folders Init
// makes and every log file, rotated ones too, are their owner's alone. What exists keeps its
// mode.
TEST_F(LogFileTest, FoldersAndLogFilesArePrivateWhateverTheUmask) {
    struct Case {
        const char* name;
        bool existing;  // the log folder (0755) and a file of another name (0644) are there before
        std::map<fs::path, std::string> modes;
    };
    _folder = _root / "a" / "logs";
    const Case cases[] = {
        {"made by Init", false, {{_root, "0700"}, {_root / "a", "0700"}, {_folder, "0700"}}},
        {"there before", true, {{_folder, "0755"}, {_folder / "notes.txt", "0644"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(_root);
        if (c.existing) {
            fs::create_directories(_folder);
            fs::permissions(_folder, static_cast<fs::perms>(0755));
            WriteFile(_folder / "notes.txt", 10, std::time(nullptr));
            fs::permissions(_folder / "notes.txt", static_cast<fs::perms>(0644));
        }
        const ScopedUmask open(0);
        InitSmall(1000, 1000000);
        for (int i = 0; i < 12; ++i) LOG_TRACE << std::string(100, 'r');  // two files or more
        Logger::Shutdown();

        for (const auto& [path, mode] : c.modes) EXPECT_EQ(Mode(path), mode) << path;
        const auto files = LogFiles();
        EXPECT_GE(files.size(), 2u);
        for (const auto& [counter, path] : files) EXPECT_EQ(Mode(path), "0600") << path;
    }
}

TEST_F(LogFileTest, ShutdownClosesTheFileAndRecordsGoBackToTheConsole) {
    Logger::Init(_folder.wstring(), L"app");
    LOG_TRACE << "to the file";
    Logger::Shutdown();
    ConsoleCapture console;
    LOG_TRACE << "to the console";
    Logger::Shutdown();  // without a file: nothing to do

    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string content = ReadFile(files.begin()->second);
    EXPECT_THAT(content, HasSubstr("to the file\n"));
    EXPECT_THAT(content, ::testing::Not(HasSubstr("to the console")));
    EXPECT_THAT(console.Text(), HasSubstr("to the console\n"));
}

TEST_F(LogFileTest, CountersContinueAfterTheHighestMatchingFile) {
    struct Case {
        std::vector<std::string> existing;
        int firstCounter;
    };
    const Case cases[] = {
        {{}, 0},
        {{"app_2020-01-01_05.log", "app_2021-03-04_07.log", "other_2020-01-01_40.log", "app_x_50.log"}, 8},
        {{"app_2020-01-01_99.log"}, 100},
    };
    for (const auto& c : cases) {
        fs::remove_all(_folder);
        fs::create_directories(_folder);
        for (const auto& name : c.existing) WriteFile(_folder / name, 10, std::time(nullptr) - 3600);
        InitSmall(1000, 1000000);
        for (int i = 0; i < 12; ++i) LOG_TRACE << std::string(100, 'r');  // two files or more
        Logger::Shutdown();

        std::vector<int> counters;
        for (const auto& [counter, path] : LogFiles()) {
            if (counter >= c.firstCounter) {
                counters.push_back(counter);
                EXPECT_LT(fs::file_size(path), 1000u) << path;
            }
        }
        ASSERT_GE(counters.size(), 2u) << c.firstCounter;
        for (size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i], c.firstCounter + static_cast<int>(i));
        for (const auto& name : c.existing) EXPECT_TRUE(fs::exists(_folder / name)) << name;
    }
}

TEST_F(LogFileTest, CleanUpDeletesTheOldestMatchingFilesOnly) {
    fs::create_directories(_folder);
    const std::time_t now = std::time(nullptr);
    WriteFile(_folder / "app_2020-01-01_05.log", 2000, now - 2 * 86400);
    WriteFile(_folder / "app_2020-01-02_07.log", 2000, now - 86400);
    const std::vector<std::string> others = {"app.log", "notes.txt", "other_2019-01-01_01.log",
                                             "app_2019-01-01_xx.log"};
    for (const auto& name : others) WriteFile(_folder / name, 5000, now - 3 * 86400);
    InitSmall(1000, 4500);

    // Records of 168 bytes: five fit in a file; the sixth starts the next one.
    const std::string text(100, 'r');
    for (int i = 0; i < 6; ++i) LOG_TRACE << text;
    auto files = LogFiles();
    EXPECT_EQ(files.count(5), 0u);  // 2000 + 2000 + 840 bytes exceeded the limit
    EXPECT_EQ(files.count(7), 1u);
    EXPECT_EQ(files.count(8), 1u);

    for (int i = 0; i < 12; ++i) LOG_TRACE << text;
    Logger::Shutdown();
    files = LogFiles();
    EXPECT_EQ(files.count(7), 0u);
    uintmax_t total = 0;
    for (const auto& [counter, path] : files) total += fs::file_size(path);
    EXPECT_LE(total, 4500u);
    for (const auto& name : others) {
        ASSERT_TRUE(fs::exists(_folder / name)) << name;
        EXPECT_EQ(fs::file_size(_folder / name), 5000u) << name;
    }
}

TEST_F(LogFileTest, LostLogFolderNeverThrowsOutOfLogging) {
    for (const bool replaceWithFile : {false, true}) {
        InitSmall(1000, 1000000);
        LOG_TRACE << "before";
        fs::remove_all(_folder);
        if (replaceWithFile) std::ofstream(_folder.string()) << "in the way";
        EXPECT_NO_THROW({
            for (int i = 0; i < 20; ++i) LOG_ERROR << std::string(100, 'e');
        }) << replaceWithFile;
        EXPECT_NO_THROW(Logger::Shutdown()) << replaceWithFile;
        fs::remove_all(_folder);
    }
}

}  // namespace
