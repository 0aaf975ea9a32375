#include "importer/SupportBundleCollector.h"

#include "common/core/Config.h"
#include "common/parsers/BuiltInParsers.h"
#include "common/parsers/ParserManager.h"
#include "common/utils/EventStats.h"
#include "common/utils/HostInfo.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "importer/ConfigHelper.h"
#include "importer/EventQueueInMemory.h"
#include "importer/SeekableCodeConverter.h"
#include "importer/SourceReaderManager.h"
#include "tests/support/ArchiveBuilders.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempTree.h"
#include "tests/support/ZipBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;
using testarchive::Gzip;
using testarchive::TarWriter;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// What a test looks at in a queued event.
struct Seen {
    std::string filepath;
    std::string text;
    std::string hostname;
    pt::ptime timestamp;
    std::map<std::string, std::string> others;  // every other field as text
};

Seen Look(const Event& event) {
    Seen seen;
    seen.text = event.text;
    for (const auto& [name, field] : event.fields) {
        if (name == "filepath") {
            seen.filepath = field.value.GetString();
        } else if (name == "hostname") {
            seen.hostname = field.value.GetString();
        } else if (name == "timestamp") {
            seen.timestamp = field.value.GetTime();
        } else {
            seen.others[name] = field.value.ToString();
        }
    }
    return seen;
}

// Waits, without sleeping, until the collector's thread has ended; a watchdog fails the test
// instead of hanging it.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class CollectorTest : public ::testing::Test {
protected:
    std::wstring Source() const { return PathToWString(_tree.Root()); }
    std::string Root() const { return _tree.Root().native(); }

    std::unique_ptr<SupportBundleCollector> Make(const std::string& manifest, const std::wstring& source) {
        return std::make_unique<SupportBundleCollector>(source, Config(manifest), _queue, _stats);
    }
    std::unique_ptr<SupportBundleCollector> Make(const std::string& manifest) { return Make(manifest, Source()); }

    // Runs the walk to its end and takes every queued event.
    std::vector<Seen> Run(SupportBundleCollector& collector) { return Run(collector, _queue); }
    std::vector<Seen> Run(SupportBundleCollector& collector, EventQueueBase& queue) {
        collector.Start([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                _errors.push_back(e.what());
            }
        });
        EXPECT_TRUE(WaitUntil([&] { return collector.IsFinished(); }));
        collector.Stop();
        std::vector<Seen> events;
        while (std::shared_ptr<Event> event = queue.GetEvent()) events.push_back(Look(*event));
        return events;
    }
    std::vector<Seen> Run(const std::string& manifest) { return Run(*Make(manifest)); }

    static std::vector<std::string> Texts(const std::vector<Seen>& events) {
        std::vector<std::string> texts;
        for (const Seen& event : events) texts.push_back(event.text);
        return texts;
    }

    ScopedTimeZone _zone{"UTC0"};
    TempTree _tree;
    std::shared_ptr<EventStats> _stats = std::make_shared<EventStats>(60000, 1000);
    EventQueueInMemory _queue{_stats};
    std::vector<std::string> _errors;
};

// ---------------------------------------------------------------------------------------------
// Building sessions from the manifest

TEST_F(CollectorTest, AManifestWithoutAUsableSectionEndsConstruction) {
    const struct {
        const char* label;
        std::string manifest;
        const char* message;
    } cases[] = {
        {"no filelog section", "[server]\nhonor_timestamp=yes\n",
         "Cannot find any non-empty [filelog] section in the manifest file. Exiting importer."},
        {"only a disabled section", "[filelog|a]\nenabled=no\ndirectory=**\n",
         "Cannot find any [filelog] section in the manifest file. Exiting importer."},
        {"every section skipped", "[filelog|a]\ninclude=*.log\n[filelog|b]\ndirectory=**\ncharset=ASCII\n",
         "Cannot find any [filelog] section in the manifest file. Exiting importer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        try {
            Make(c.manifest);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        ASSERT_FALSE(log.Messages(Logger::Error).empty());
        EXPECT_EQ(log.Messages(Logger::Error).back(), c.message);
    }
}

// Each case is a section named bad before a good one; only the good one becomes a session.
TEST_F(CollectorTest, AnUnusableSectionIsReportedAndSkipped) {
    const std::string outside = "/elsewhere/**";
    const std::string skipped =
        "Invalid settings were obtained for section 'bad'.  Section [filelog|bad] will be skipped.";
    const struct {
        const char* label;
        std::string section;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        std::string console;
    } cases[] = {
        {"disabled", "enabled=No\ndirectory=**\n", {}, {}, ""},
        {"no directory key",
         "include=*.log\n",
         {},
         {"Section [filelog|bad] does not contain \"directory\" key. Section will be skipped."},
         "Section [filelog|bad] does not contain \"directory\" key. Section will be skipped.\n"},
        {"absolute directory outside the source",
         "directory=" + outside + "\n",
         {},
         {"Value of the directory key of section [filelog|bad] is an absolute path which does not reside in "
          "source. Section will be skipped."},
         "WARNING: Value of the directory key of section [filelog|bad] is an absolute path which does not "
         "reside in source. Section will be skipped.\n"},
        // The message quotes the manifest's UTF-8 text: it must come out as the same characters.
        {"unknown charset",
         "directory=**\ncharset=latin-\xC3\xA9\n",
         {"Invalid character set specification ('LATIN-\xC3\xA9').", skipped},
         {},
         "Invalid character set specification ('LATIN-\xC3\xA9').\n" + skipped + "\n"},
        {"include with a double quote",
         "directory=**\ninclude=\"*.log\n",
         {"Invalid character ('\"') in the 'include' pattern.", skipped},
         {},
         "Invalid character ('\"') in the 'include' pattern.\n" + skipped + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        ConsoleCapture console;
        auto collector = Make("[filelog|bad]\n" + c.section + "[filelog|good]\ndirectory=**\n");
        ASSERT_EQ(collector->GetSessions().size(), 1u);
        EXPECT_EQ(collector->GetSessions()[0]->GetName(), L"good");
        EXPECT_THAT(log.Messages(Logger::Error), ElementsAreArray(c.errors));
        EXPECT_THAT(log.Messages(Logger::Warning), ElementsAreArray(c.warnings));
        EXPECT_EQ(console.Text(), c.console);
    }
}

TEST_F(CollectorTest, AnEventMarkerThatDoesNotCompileSkipsItsSection) {
    LogCapture log;
    ConsoleCapture console;
    auto collector = Make("[filelog|bad]\ndirectory=**\nevent_marker=^(\\d+\n[filelog|good]\ndirectory=**\n");
    ASSERT_EQ(collector->GetSessions().size(), 1u);
    const std::vector<std::string> errors = log.Messages(Logger::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_FALSE(errors[0].empty());
    EXPECT_EQ(errors[1], "Invalid settings were obtained for section 'bad'.  Section [filelog|bad] will be skipped.");
}

// The directory pattern each value becomes; "<root>" stands for the source folder.
TEST_F(CollectorTest, DirectoryValuesBecomeAbsolutePatternsInsideTheSource) {
    const struct {
        std::string value;
        std::string pattern;  // empty: the section is skipped
    } cases[] = {
        {"**", "<root>/**"},
        {"\\**", "<root>/**"},
        {"**\\", "<root>/**"},
        {"**/", "<root>/**"},
        {"", "<root>"},
        {"\\", "<root>"},
        {"/", "<root>"},
        {"logs\\app*", "<root>/logs/app*"},
        {"\\\\logs\\\\", "<root>/logs"},
        {"<root>/logs/**", "<root>/logs/**"},
        {"<root>", "<root>"},
        {"<root>\\logs\\**", "<root>/logs/**"},
        // Absolute means a leading "/" here; such a directory must lie inside the source.
        {"/**", ""},
        {"/logs/**", ""},
        {"<root>x/**", ""},
    };
    for (const auto& c : cases) {
        auto expand = [&](std::string text) {
            const size_t at = text.find("<root>");
            if (at != std::string::npos) text.replace(at, 6, Root());
            return text;
        };
        const std::string value = expand(c.value);
        SCOPED_TRACE(value);
        LogCapture log;
        auto collector = Make("[filelog|a]\ndirectory=" + value + "\n[filelog|b]\ndirectory=**\n");
        const auto& sessions = collector->GetSessions();
        if (c.pattern.empty()) {
            ASSERT_EQ(sessions.size(), 1u);
            EXPECT_EQ(sessions[0]->GetName(), L"b");
            EXPECT_EQ(log.Count("is an absolute path which does not reside in source"), 1u);
        } else {
            ASSERT_EQ(sessions.size(), 2u);
            EXPECT_EQ(wstring_to_utf8(sessions[0]->GetSettings().GetDirectory()), expand(c.pattern));
        }
    }
}

TEST_F(CollectorTest, RelativeDirectoriesOfASingleFileSourceStartAtItsFolder) {
    const fs::path file = _tree.Write("logs/app.log", "one\ntwo\n");
    auto collector = Make("[filelog|a]\ndirectory=**\n[filelog|b]\ndirectory=sub\n", PathToWString(file));
    ASSERT_EQ(collector->GetSessions().size(), 2u);
    EXPECT_EQ(wstring_to_utf8(collector->GetSessions()[0]->GetSettings().GetDirectory()), Root() + "/logs/**");
    EXPECT_EQ(wstring_to_utf8(collector->GetSessions()[1]->GetSettings().GetDirectory()), Root() + "/logs/sub");
    EXPECT_THAT(Texts(Run(*collector)), ElementsAre("one", "two"));
}

TEST_F(CollectorTest, ASessionMatchesOnTheFileNameAndOnItsFolder) {
    auto collector = Make("[filelog|a]\ndirectory=logs\\*\ninclude=*.log;app.txt\nexclude=skip*\n");
    const SupportBundleCollector::Session& session = *collector->GetSessions()[0];
    const struct {
        std::string path;
        bool matches;
    } cases[] = {
        {"/logs/web/a.log", true},         {"/logs/web/A.LOG", true},
        {"/logs/web/app.txt", true},       {"/logs/web/other.txt", false},
        {"/logs/web/skip.log", false},     {"/logs/a.log", false},  // the folder itself is not one of its subfolders
        {"/logs/web/deeper/a.log", false},                          // "*" stays within one folder level
        {"/logs/web.zip/a.log", true},                              // an archive counts as a folder
        {"/logs/web/a.log.gz", false},                              // archives are opened, never extracted as text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(session.Matches(PathToWString(_tree.Root()) + utf8_to_wstring(c.path)), c.matches);
    }
}

// ---------------------------------------------------------------------------------------------
// Walking the source

TEST_F(CollectorTest, EveryFileGoesToTheFirstMatchingSectionOnly) {
    _tree.Write("sub/a.log", "from a\n");
    _tree.Write("sub/b.txt", "from b\n");
    _tree.Write("c.dat", "matched by nothing\n");
    const std::string manifest =
        "[filelog|first]\ndirectory=sub\ninclude=*.log\ntags={\"section\":\"first\"}\n"
        "[filelog|second]\ndirectory=**\ninclude=*.log;*.txt\ntags={\"section\":\"second\"}\n"
        "[filelog|third]\ndirectory=**\ninclude=a.*\ntags={\"section\":\"third\"}\n";
    LogCapture log;
    const std::vector<Seen> events = Run(manifest);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].filepath, "sub/a.log");
    EXPECT_EQ(events[0].others.at("section"), "first");
    EXPECT_EQ(events[1].filepath, "sub/b.txt");
    EXPECT_EQ(events[1].others.at("section"), "second");
    EXPECT_THAT(log.Messages(Logger::Warning),
                ElementsAre("sub/a.log was already processed using section first but also matches section second. "
                            "Only the first matching section is considered.",
                            "sub/a.log was already processed using section first but also matches section third. "
                            "Only the first matching section is considered."));
    EXPECT_EQ(log.Count("Total number of checked files: 3"), 1u);
    EXPECT_EQ(log.Count("Total number of processed files: 2"), 1u);
    EXPECT_THAT(_errors, IsEmpty());
}

TEST_F(CollectorTest, EventsCarryTheirPathThroughArchivesAndTheLocalHostName) {
    _tree.Write("x/app.log", "plain\n");
    const std::string tar = TarWriter().File("deep.log", "in tar\n").Finish();
    const std::string zip = ZipBuilder().Add("inner/one.log", "in zip\n").Add("nested.tgz", Gzip(tar)).Build();
    _tree.Write("bundle.zip", zip);
    ConsoleCapture console;
    const std::vector<Seen> events = Run("[filelog|all]\ndirectory=**\n");
    std::vector<std::string> paths;
    for (const Seen& event : events) {
        paths.push_back(event.filepath);
        EXPECT_EQ(event.hostname, GetHostName());
    }
    EXPECT_THAT(paths, UnorderedElementsAreArray(
                           {"x/app.log", "bundle.zip/inner/one.log", "bundle.zip/nested.tgz/nested.tar/deep.log"}));
    EXPECT_THAT(console.Text(), HasSubstr("Extracting log entries from \"bundle.zip/inner/one.log\"\n"));
    EXPECT_THAT(console.Text(), HasSubstr("Total number of processed files: 3\n"));
}

TEST_F(CollectorTest, AHostnameTagNamesTheHostOfItsSectionsEvents) {
    _tree.Write("a/x.log", "a\n");
    _tree.Write("b/x.log", "b\n");
    _tree.Write("c/x.log", "c\n");
    LogCapture log;
    const std::vector<Seen> events =
        Run("[filelog|a]\ndirectory=a\ntags={ \"HostName\" : \"web01\", \"env\" : \"prod\", \"n\" : 7 }\n"
            "[filelog|b]\ndirectory=b\n"
            "[filelog|c]\ndirectory=c\ntags={\"hostname\": \"web02\", \"list\": [1]}\n");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].hostname, "web01");
    EXPECT_EQ(events[0].others, (std::map<std::string, std::string>{{"env", "prod"}, {"n", "7"}}));
    EXPECT_EQ(events[1].hostname, GetHostName());
    EXPECT_THAT(events[1].others, IsEmpty());
    // Tags that cannot be read leave the section with the local host name.
    EXPECT_EQ(events[2].hostname, GetHostName());
    EXPECT_EQ(log.Count("Error when parsing tags of [filelog|c] section: {\"hostname\": \"web02\", \"list\": [1]} : "),
              1u);
}

// The road of the command line's tags: merged into every section first, then read here.
TEST_F(CollectorTest, AHostnameFromTheCommandLineTagsNamesTheHostOfEverySection) {
    _tree.Write("a/x.log", "a\n");
    _tree.Write("b/x.log", "b\n");
    Config manifest("[filelog|a]\ndirectory=a\ntags={\"env\":\"prod\"}\n[filelog|b]\ndirectory=b\n");
    ConfigHelper::AddTagsToSections(L"{ \"bundle\" : \"x.zip\" }", manifest);
    ConfigHelper::AddTagsToSections(L"{\"HostName\":\"web01\"}", manifest);
    SupportBundleCollector collector(Source(), manifest, _queue, _stats);
    const std::vector<Seen> events = Run(collector);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].hostname, "web01");
    EXPECT_EQ(events[0].others, (std::map<std::string, std::string>{{"bundle", "x.zip"}, {"env", "prod"}}));
    EXPECT_EQ(events[1].hostname, "web01");
    EXPECT_EQ(events[1].others, (std::map<std::string, std::string>{{"bundle", "x.zip"}}));
}

TEST_F(CollectorTest, ANullTagSurvivesTheHostNameRewrite) {
    _tree.Write("x.log", "a\n");
    const std::vector<Seen> events =
        Run("[filelog|a]\ndirectory=**\ntags={\"hostname\":\"h\",\"gone\":null,\"k\":\"v\"}\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].hostname, "h");
    EXPECT_EQ(events[0].others.count("k"), 1u);
}

TEST_F(CollectorTest, WithoutHonourModeEveryEntryGetsTheTimeItWasHandedOver) {
    _tree.Write("x.log", "one\ntwo\n");
    fs::last_write_time(_tree / "x.log", 1000000000);
    const pt::ptime before = pt::microsec_clock::universal_time();
    const std::vector<Seen> events = Run("[filelog|a]\ndirectory=**\n");
    const pt::ptime after = pt::microsec_clock::universal_time();
    ASSERT_EQ(events.size(), 2u);
    for (const Seen& event : events) {
        EXPECT_GE(event.timestamp, before);
        EXPECT_LE(event.timestamp, after);
    }
}

TEST_F(CollectorTest, HonourModeStartsEachFileAtItsTimeAndCarriesTheLastKeptTimestamp) {
    const std::time_t firstStamp = 1000000000;
    const std::time_t secondStamp = 1100000000;
    _tree.Write("a.log",
                "2021-03-04 05:06:07 first\n"
                "no time here\n"
                "2021-03-04 05:06:09 dropped\n"
                "after the dropped one\n");
    _tree.Write("b.log", "no time either\n");
    fs::last_write_time(_tree / "a.log", firstStamp);
    fs::last_write_time(_tree / "b.log", secondStamp);
    _tree.Write("c.log", "time comes first\n2021-03-04 05:06:10 second\n");
    fs::last_write_time(_tree / "c.log", secondStamp);
    const std::string manifest =
        "[server]\nhonor_timestamp=yes\n"
        "[filelog|a]\ndirectory=**\nparser=auto\nblacklist=text == \"2021-03-04 05:06:09 dropped\"\n";
    RegisterBuiltInParsers();
    ParserManager::ConfigureParsers(Config(manifest));
    const std::vector<Seen> events = Run(manifest);
    const pt::ptime parsed = pt::time_from_string("2021-03-04 05:06:07");
    ASSERT_THAT(Texts(events), ElementsAre("2021-03-04 05:06:07 first", "no time here", "after the dropped one",
                                           "no time either", "time comes first", "2021-03-04 05:06:10 second"));
    EXPECT_EQ(events[0].timestamp, parsed);
    EXPECT_EQ(events[1].timestamp, parsed);
    EXPECT_EQ(events[2].timestamp, parsed);  // the dropped event did not move it
    EXPECT_EQ(events[3].timestamp, pt::from_time_t(secondStamp));
    EXPECT_EQ(events[4].timestamp, pt::from_time_t(secondStamp));
    EXPECT_EQ(events[5].timestamp, pt::time_from_string("2021-03-04 05:06:10"));
}

TEST_F(CollectorTest, CountsWhatReachedTheQueuePerFileAndInTotal) {
    _tree.Write("a.log", "keep\ndrop\nkeep\n");
    _tree.Write("b.log", "drop\n");
    _tree.Write("c.txt", "not taken\n");
    _tree.Write("empty.log", "");
    LogCapture log;
    const std::vector<Seen> events = Run("[filelog|a]\ndirectory=**\ninclude=*.log\nblacklist=text == \"drop\"\n");
    EXPECT_THAT(Texts(events), ElementsAre("keep", "keep"));
    std::vector<std::string> counts;
    for (const std::string& message : log.Messages(Logger::Trace)) {
        if (message.rfind("Number of extracted logs from file: ", 0) == 0 || message.rfind("Total number", 0) == 0) {
            counts.push_back(message);
        }
    }
    EXPECT_THAT(counts, ElementsAre("Number of extracted logs from file: 2", "Number of extracted logs from file: 0",
                                    "Total number of checked files: 3", "Total number of processed files: 2"));
    EXPECT_EQ(_stats->GetExtracted(), 2);
}

TEST_F(CollectorTest, TheCheckingLineIsWrittenOnlyAtADebugLevel) {
    _tree.Write("a.log", "x\n");
    for (uint32_t level : {0u, 1u}) {
        LogCapture log(level);
        Run("[filelog|a]\ndirectory=**\n");
        EXPECT_EQ(log.Count("Checking a.log"), level);
    }
}

// ---------------------------------------------------------------------------------------------
// Files that fail

TEST_F(CollectorTest, ACorruptMemberBetweenGoodFilesCostsOnlyThatMember) {
    const std::string text = testarchive::LogText(200000, 3);
    std::string corrupt = ZipBuilder::Deflate(text);
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = '\xFF';
    _tree.Write("bundle.zip", ZipBuilder()
                                  .Add("1-good.log", "first good\n")
                                  .AddRaw("2-bad.log", corrupt, Z_DEFLATED, ZipBuilder::Crc(text), text.size())
                                  .Add("3-good.log", "second good\n")
                                  .Build());
    std::string gzip = Gzip(text);
    for (size_t i = gzip.size() / 2; i < gzip.size() / 2 + 64; ++i) gzip[i] = '\x00';
    _tree.Write("dir/1-good.log", "third good\n");
    _tree.Write("dir/2-bad.log.gz", gzip);
    _tree.Write("dir/3-good.log", "fourth good\n");
    LogCapture log;
    ConsoleCapture console;
    const std::vector<Seen> events = Run("[filelog|a]\ndirectory=**\n");
    std::vector<std::string> good;
    for (const Seen& event : events) {
        if (event.text.find("good") != std::string::npos) good.push_back(event.text);
    }
    EXPECT_THAT(good, ElementsAre("first good", "second good", "third good", "fourth good"));
    EXPECT_THAT(console.Text(), HasSubstr("Failed to extract logs from \"bundle.zip/2-bad.log\", skipping it.\n"));
    EXPECT_THAT(console.Text(),
                HasSubstr("Failed to extract logs from \"dir/2-bad.log.gz/2-bad.log\", skipping it.\n"));
    EXPECT_EQ(log.Count("Failed to extract logs from \"bundle.zip/2-bad.log\", skipping it. Error: "
                        "Cannot read from file in zip."),
              1u);
    EXPECT_EQ(log.Count("Total number of processed files: 4"), 1u);
    EXPECT_THAT(_errors, IsEmpty());
}

// Every line of a tar member cut short reaches the queue, the cut last line too; the archive
// then ends at the missing header, which costs no file.
TEST_F(CollectorTest, ATarArchiveCutInsideAMemberDeliversEveryLineThatIsThere) {
    const std::string text = testarchive::LogText(400000, 5);
    const std::string cut = TarWriter().File("a.log", "first\n").File("big.log", text).Finish();
    TarWriter::Entry huge{"big.log", text.substr(0, 102400)};  // whole blocks: no padding after it
    huge.sizeField = int64_t(10) << 30;                        // 10 GiB declared
    _tree.Write("cut.tar", cut.substr(0, cut.find(text) + 300050));
    _tree.Write("huge.tar", TarWriter().File("a.log", "first\n").Add(huge).Bytes());
    LogCapture log;
    ConsoleCapture console;
    const std::vector<Seen> events = Run("[filelog|a]\ndirectory=**\n");

    // Each line as an entry, trimmed as extraction trims it.
    auto lines = [](const std::string& present) {
        std::vector<std::string> entries;
        std::istringstream in(present);
        for (std::string line; std::getline(in, line);) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            entries.push_back(line);
        }
        return entries;
    };
    std::map<std::string, std::vector<std::string>> byFile;
    for (const Seen& event : events) byFile[event.filepath].push_back(event.text);
    EXPECT_THAT(byFile["cut.tar/a.log"], ElementsAre("first"));
    EXPECT_THAT(byFile["huge.tar/a.log"], ElementsAre("first"));
    const std::vector<std::string> cutLines = lines(text.substr(0, 300050));
    ASSERT_EQ(cutLines.size(), 3001u);
    EXPECT_EQ(byFile["cut.tar/big.log"], cutLines);
    EXPECT_EQ(byFile["huge.tar/big.log"], lines(text.substr(0, 102400)));
    // Archives in a folder are read through their byte streams, so the messages name no path.
    EXPECT_THAT(
        log.Messages(Logger::Error),
        ElementsAre("Corrupted tar archive. Error: Error when trying to seek to the next file in tar archive.",
                    "Corrupted tar archive. Error: Error when trying to seek to the next file in tar archive."));

    EXPECT_THAT(console.Text(), Not(HasSubstr("Failed to extract logs")));
    EXPECT_THAT(console.Text(), HasSubstr("Total number of processed files: 4\n"));
    EXPECT_THAT(_errors, IsEmpty());
}

// A reader whose member "bad.log" fails in the way the test names; the others read normally.
enum class Failure { Name, Time, OpenStream, NoStream, Read };

// ASCII text as UTF-16LE bytes.
std::string Utf16Le(const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii) bytes += {c, '\0'};
    return bytes;
}

class FailingReader : public SourceReaderInterface {
public:
    class File : public FileInterface {
    public:
        File(std::wstring name, std::string content, Failure failure, bool bad)
            : FileInterface(pt::from_time_t(1600000000), content.size()),
              _name(std::move(name)),
              _content(std::move(content)),
              _failure(failure),
              _bad(bad) {}

        std::wstring GetFileName() const override {
            if (_bad && _failure == Failure::Name) throw std::runtime_error("no name");
            return _name;
        }
        pt::ptime GetModificationTime() const override {
            if (_bad && _failure == Failure::Time) throw std::runtime_error("no time");
            return FileInterface::GetModificationTime();
        }
        uint64_t GetFileSize() const override { throw std::runtime_error("sizes are never needed"); }
        // UTF-16 files are read as text, UTF-8 files as bytes: the same failures on both ways.
        std::wistream* OpenTextStream(const std::wstring& charset) override {
            std::istream* bytes = Bytes(charset == L"UTF-16LE" ? Utf16Le(_content) : _content);
            return bytes != nullptr ? _text.Open(*bytes, charset) : nullptr;
        }
        std::istream* OpenByteStream() override { return Bytes(_content); }

    private:
        std::istream* Bytes(const std::string& content) {
            if (_bad && _failure == Failure::OpenStream) throw std::runtime_error("cannot open");
            if (_bad && _failure == Failure::NoStream) return nullptr;
            _text.Reset();
            _bytes = _bad ? std::make_unique<std::istream>(&_breaking) : std::make_unique<std::istringstream>(content);
            _bytes->exceptions(std::ios_base::badbit);
            return _bytes.get();
        }

        std::wstring _name;
        std::string _content;
        Failure _failure;
        bool _bad;
        testarchive::BreakingSource _breaking{std::string(5000, 'x') + "\n", 40};
        std::unique_ptr<std::istream> _bytes;
        TextStreamLayers _text;
    };

    FailingReader(const std::wstring& path, Failure failure) : SourceReaderInterface(path, pt::ptime()) {
        for (const char* name : {"1.log", "bad.log", "3.log"}) {
            const bool bad = std::string(name) == "bad.log";
            _files.push_back(std::make_unique<File>(path + L"/" + utf8_to_wstring(name),
                                                    std::string("from ") + name + "\n", failure, bad));
        }
    }
    FileInterface* GetNextFile() override { return _next < _files.size() ? _files[_next++].get() : nullptr; }

    static Failure s_failure;

private:
    std::vector<std::unique_ptr<File>> _files;
    size_t _next = 0;
};
Failure FailingReader::s_failure = Failure::Name;

TEST_F(CollectorTest, AFileWhoseReaderFailsIsReportedAndTheWalkGoesOn) {
    const struct {
        Failure failure;
        const char* label;
        bool reported;  // a stream that cannot be opened is the reader's to report
    } cases[] = {
        {Failure::Name, "name", true},
        {Failure::Time, "time", true},
        {Failure::OpenStream, "opening the stream", true},
        {Failure::NoStream, "no stream", false},
        {Failure::Read, "reading", true},
    };
    _tree.Write("b.tar", "members are made up");
    for (const auto& c : cases) {
        for (const bool utf16 : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (utf16 ? ", UTF-16LE" : ", UTF-8"));
            _tree.Write("a.log", utf16 ? Utf16Le("before\n") : "before\n");
            _tree.Write("c.log", utf16 ? Utf16Le("after\n") : "after\n");
            FailingReader::s_failure = c.failure;
            SourceReaderManager::SetArchiveReaderForTesting(
                L".tar",
                [](const std::wstring& path) -> std::unique_ptr<SourceReaderInterface> {
                    return std::make_unique<FailingReader>(path, FailingReader::s_failure);
                },
                [](const std::wstring& name, const pt::ptime&,
                   std::istream*) -> std::unique_ptr<SourceReaderInterface> {
                    return std::make_unique<FailingReader>(name, FailingReader::s_failure);
                });
            LogCapture log;
            _errors.clear();
            const std::vector<Seen> events =
                Run(std::string("[filelog|a]\ndirectory=**\n") + (utf16 ? "charset=UTF-16LE\n" : ""));
            SourceReaderManager::SetArchiveReaderForTesting(L".tar", nullptr, nullptr);
            EXPECT_THAT(Texts(events), ElementsAre("before", "from 1.log", "from 3.log", "after"));
            EXPECT_EQ(log.Count("Failed to extract logs from \""), c.reported ? 1u : 0u);
            EXPECT_EQ(log.Count("Total number of checked files: 5"), 1u);
            EXPECT_EQ(log.Count("Total number of processed files: 4"), 1u);
            EXPECT_THAT(_errors, IsEmpty());
        }
    }
}

// A queue that deletes a file of the source once the first events arrive, after the walk has
// listed the file's folder but before it reaches the file.
class DeletingQueue : public EventQueueInMemory {
public:
    DeletingQueue(std::shared_ptr<EventStats> stats, fs::path victim)
        : EventQueueInMemory(std::move(stats)), _victim(std::move(victim)) {}
    void AddEvents(const EventList& events) override {
        EventQueueInMemory::AddEvents(events);
        fs::remove(_victim);
    }

private:
    fs::path _victim;
};

TEST_F(CollectorTest, AFileThatGoesAwayDuringTheWalkIsReportedAndTheWalkGoesOn) {
    _tree.Write("a.log", "first\n");
    _tree.Write("b.log", "gone\n");
    _tree.Write("c.log", "last\n");
    DeletingQueue queue(_stats, _tree / "b.log");
    LogCapture log;
    ConsoleCapture console;
    SupportBundleCollector collector(Source(), Config("[filelog|a]\ndirectory=**\n"), queue, _stats);
    EXPECT_THAT(Texts(Run(collector, queue)), ElementsAre("first", "last"));
    const std::string message = "Failed to read a file from \"" + Root() + "\", skipping it.";
    EXPECT_THAT(console.Text(), HasSubstr(message + "\n"));
    EXPECT_EQ(log.Count(message + " Error: "), 1u);
    EXPECT_EQ(log.Count("Total number of processed files: 2"), 1u);
    EXPECT_THAT(_errors, IsEmpty());
}

TEST_F(CollectorTest, ASourceThatCannotBeReadIsReportedBeforeTheCollectorFinishes) {
    const fs::path source = _tree.Write("data.bin", "neither archive nor log");
    auto collector = Make("[filelog|a]\ndirectory=**\n", PathToWString(source));
    std::vector<std::string> errors;
    bool finishedWhenReported = true;
    collector->Start([&](std::exception_ptr error) {
        finishedWhenReported = collector->IsFinished();
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return collector->IsFinished(); }));
    collector->Stop();
    EXPECT_THAT(errors, ElementsAre("\"" + source.native() +
                                    "\" is not a directory, a valid zip/gzip/tar archive or a log/txt file."));
    EXPECT_FALSE(finishedWhenReported);
}

TEST_F(CollectorTest, AZipEntryThatSharesAnotherEntrysDataIsSkipped) {
    std::string zip = ZipBuilder().Add("a.log", "shared\n").Add("b.log", "shared\n").Add("c.log", "own\n").Build();
    const ZipHeaders a = FindZipHeaders(zip, "a.log");
    const ZipHeaders b = FindZipHeaders(zip, "b.log");
    PutLe32(zip, b.central + 42, static_cast<uint32_t>(a.local));
    _tree.Write("bomb.zip", zip);
    LogCapture log;
    const std::vector<Seen> events = Run("[filelog|a]\ndirectory=**\n");
    std::vector<std::string> paths;
    for (const Seen& event : events) paths.push_back(event.filepath);
    EXPECT_THAT(paths, ElementsAre("bomb.zip/a.log", "bomb.zip/c.log"));
    EXPECT_EQ(log.Count("Corrupted zip archive. Error: "), 1u);
}

// ---------------------------------------------------------------------------------------------
// Stopping

TEST_F(CollectorTest, StopEndsAWalkThatWaitsOnAFullQueue) {
    std::string lines;
    for (size_t i = 0; i < EventQueueInMemory::kMaxEvents + 1000; ++i) lines += "entry " + std::to_string(i) + "\n";
    _tree.Write("a.log", lines);
    _tree.Write("b.log", "never read\n");
    LogCapture log(1);
    auto collector = Make("[filelog|a]\ndirectory=**\n");
    collector->Start([this](std::exception_ptr) { _errors.push_back("error"); });
    ASSERT_TRUE(
        WaitUntil([&] { return _stats->GetExtracted() == static_cast<int64_t>(EventQueueInMemory::kMaxEvents); }));
    EXPECT_FALSE(collector->IsFinished());
    collector->Stop();
    EXPECT_TRUE(collector->IsFinished());
    EXPECT_EQ(_stats->GetExtracted(), static_cast<int64_t>(EventQueueInMemory::kMaxEvents));
    EXPECT_EQ(log.Count("SupportBundleCollector Control thread interrupted."), 1u);
    EXPECT_EQ(log.Count("Extracting log entries from \"b.log\""), 0u);
    EXPECT_THAT(_errors, IsEmpty());
}

// A queue that waits for room until interrupted and then, like a careless component, swallows
// the interruption; any later hand-over would wait for ever in a real queue.
class SwallowingQueue : public EventQueueBase {
public:
    void AddEvent(const std::shared_ptr<Event>& event) override { AddEvents({event}); }
    void AddEvents(const EventList&) override {
        if (_calls++ > 0) {
            ++_callsAfterStop;
            return;
        }
        _waiting = true;
        try {
            boost::unique_lock<boost::mutex> lock(_mutex);
            for (;;) _never.wait(lock);
        } catch (const boost::thread_interrupted&) {
        }
    }
    void RegisterNotEmptyNotifier(const NotEmptyNotifier&) override {}
    void UnregisterNotEmptyNotifier() override {}
    bool HasEvents() override { return false; }
    void RemoveEventsUpTo(int64_t) override {}
    std::shared_ptr<Event> GetEvent() override { return nullptr; }
    void UngetLastEvent() override {}
    void Rewind() override {}

    std::atomic<bool> _waiting{false};
    std::atomic<int> _calls{0};
    std::atomic<int> _callsAfterStop{0};

private:
    boost::mutex _mutex;
    boost::condition_variable _never;
};

TEST_F(CollectorTest, AfterStopNoBatchIsHandedOverEvenWhenTheInterruptionWasSwallowed) {
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "entry " + std::to_string(i) + "\n";
    _tree.Write("a.log", lines);
    _tree.Write("b.log", lines);
    SwallowingQueue queue;
    SupportBundleCollector collector(Source(), Config("[filelog|a]\ndirectory=**\n"), queue, _stats);
    collector.Start([this](std::exception_ptr) { _errors.push_back("error"); });
    ASSERT_TRUE(WaitUntil([&] { return queue._waiting.load(); }));
    collector.Stop();
    EXPECT_TRUE(collector.IsFinished());
    EXPECT_EQ(queue._callsAfterStop.load(), 0);
    EXPECT_THAT(_errors, IsEmpty());
}

TEST_F(CollectorTest, StoppingACollectorThatNeverStartedDoesNothing) {
    auto collector = Make("[filelog|a]\ndirectory=**\n");
    collector->Stop();
    EXPECT_FALSE(collector->IsFinished());
}

}  // namespace
