#include "importer/ZipSourceReader.h"

#include "common/utils/PathUtils.h"
#include "importer/DirectorySourceReader.h"
#include "importer/SourceReaderManager.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempTree.h"
#include "tests/support/TestStreams.h"
#include "tests/support/ZipBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <functional>
#include <future>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// Log-like text of the given size: numbered lines.
std::string LogText(size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) text += "2021-06-15 10:20:30 line " + std::to_string(line) + "\n";
    text.resize(size);
    return text;
}

std::wstring ReadAll(std::wistream& stream) { return ReadWideStream(stream); }

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

struct Handed {
    std::wstring name;
    pt::ptime time;
    std::wstring text;  // of .log files only
    bool operator==(const Handed& other) const {
        return name == other.name && time == other.time && text == other.text;
    }
};

void PrintTo(const Handed& handed, std::ostream* out) {
    *out << "{" << std::string(handed.name.begin(), handed.name.end()) << ", " << pt::to_simple_string(handed.time)
         << ", " << handed.text.size() << " characters}";
}

std::vector<Handed> Drain(SourceReaderInterface& reader) {
    std::vector<Handed> files;
    while (SourceReaderInterface::FileInterface* file = reader.GetNextFile()) {
        Handed handed{file->GetFileName(), file->GetModificationTime(), L""};
        if (handed.name.size() > 4 && handed.name.compare(handed.name.size() - 4, 4, L".log") == 0) {
            std::wistream* text = file->OpenTextStream(L"UTF-8");
            handed.text = text ? ReadAll(*text) : L"<no stream>";
        }
        files.push_back(std::move(handed));
    }
    EXPECT_EQ(reader.GetNextFile(), nullptr);
    return files;
}

const pt::ptime kDefaultTime(boost::gregorian::date(2021, 6, 15), pt::time_duration(10, 20, 30));
const std::time_t kArchiveStamp = 1600000000;

class ZipSourceReaderTest : public ::testing::Test {
protected:
    std::wstring Name(const std::string& relative) const { return PathToWString(_tree / relative); }

    // Writes the archive into the tree with the archive stamp as its modification time.
    std::wstring WriteArchive(const std::string& relative, const std::string& bytes) const {
        const fs::path path = _tree.Write(relative, bytes);
        fs::last_write_time(path, kArchiveStamp);
        return PathToWString(path);
    }

    std::unique_ptr<SourceReaderInterface> Reader(const std::string& bytes) const {
        return SourceReaderManager::CreateReader(WriteArchive("a.zip", bytes));
    }

    ScopedTimeZone _zone{"UTC0"};
    TempTree _tree;
};

TEST_F(ZipSourceReaderTest, HandsOutTheNonEmptyFileEntriesNamedAfterTheArchive) {
    const std::string app = LogText(300000);
    const std::string archive = ZipBuilder()
                                    .Add("logs/", "", 0)
                                    .Add("logs/sub/", "", 0)
                                    .Add("logs/app.log", app)
                                    .Add("logs\\sub\\win.log", "stored \xC3\xA9\n", 0)
                                    .Add("logs\\", "", 0)
                                    .Add("empty.log", "")
                                    .Add("notes.md", "not a log")
                                    .Build();
    LogCapture log;
    ConsoleCapture console;

    auto reader = Reader(archive);
    ASSERT_NE(dynamic_cast<ZipSourceReader*>(reader.get()), nullptr);
    EXPECT_EQ(reader->GetName(), Name("a.zip"));
    EXPECT_EQ(reader->GetModificationTime(), pt::from_time_t(kArchiveStamp));
    EXPECT_THAT(Drain(*reader), ElementsAre(Handed{Name("a.zip/logs/app.log"), kDefaultTime, Wide(app)},
                                            Handed{Name("a.zip/logs/sub/win.log"), kDefaultTime, L"stored \u00e9\n"},
                                            Handed{Name("a.zip/notes.md"), kDefaultTime, L""}));
    const std::string skipped = "Skipping zero-length file \"" + (_tree / "a.zip/empty.log").native() + "\".";
    EXPECT_THAT(log.Messages(), ElementsAre(skipped));
    EXPECT_EQ(log.Records().at(0).severity, Logger::Trace);
    EXPECT_EQ(console.Text(), skipped + "\n");
}

TEST_F(ZipSourceReaderTest, EntriesWithoutAStoredTimeTakeTheArchivesTime) {
    const std::string archive = ZipBuilder()
                                    .Add("stamped.log", "a")
                                    .Add("dos-epoch.log", "b", Z_DEFLATED, DosStamp(1980, 1, 1))
                                    .Add("zero.log", "c", Z_DEFLATED, 0)
                                    .Build();
    const pt::ptime archiveTime = pt::from_time_t(kArchiveStamp);
    auto reader = Reader(archive);
    EXPECT_THAT(Drain(*reader), ElementsAre(Handed{Name("a.zip/stamped.log"), kDefaultTime, L"a"},
                                            Handed{Name("a.zip/dos-epoch.log"), archiveTime, L"b"},
                                            Handed{Name("a.zip/zero.log"), archiveTime, L"c"}));
}

TEST_F(ZipSourceReaderTest, ArchivesInsideArchivesAreReadAtAnyDepthWithTheirTimesPassedDown) {
    const pt::ptime outerTime = pt::from_time_t(kArchiveStamp);
    const std::string deep = ZipBuilder().Add("a.log", "deepest\n", Z_DEFLATED, 0).Build();
    // Larger than the parts of it cached at open, so its entry is read forwards and backwards.
    const std::string inner = ZipBuilder()
                                  .Add("big.bin", RandomBytes(10 * 1024 * 1024, 3), 0)
                                  .Add("deep.zip", deep)
                                  .Add("b.log", "middle\n", Z_DEFLATED, DosStamp(1980, 1, 1))
                                  .Build();
    const std::string outer = ZipBuilder()
                                  .Add("inner.zip", inner, Z_DEFLATED, DosStamp(1980, 1, 1))
                                  .Add("empty.zip", "")
                                  .Add("c.log", "outer\n")
                                  .Build();
    WriteArchive("bundle/outer.zip", outer);
    _tree.Write("bundle/d.log", "plain\n");

    auto reader = SourceReaderManager::CreateReader(Name("bundle"));
    ASSERT_NE(reader, nullptr);
    EXPECT_THAT(Drain(*reader),
                ElementsAre(Handed{Name("bundle/d.log"), pt::from_time_t(fs::last_write_time(_tree / "bundle/d.log")),
                                   L"plain\n"},
                            Handed{Name("bundle/outer.zip/inner.zip/big.bin"), kDefaultTime, L""},
                            Handed{Name("bundle/outer.zip/inner.zip/deep.zip/a.log"), kDefaultTime, L"deepest\n"},
                            Handed{Name("bundle/outer.zip/inner.zip/b.log"), outerTime, L"middle\n"},
                            Handed{Name("bundle/outer.zip/c.log"), kDefaultTime, L"outer\n"}));
}

TEST_F(ZipSourceReaderTest, ANestedArchiveThatCannotBeOpenedIsReportedAndSkipped) {
    const std::string outer = ZipBuilder().Add("bad.zip", "no zip in here").Add("c.log", "outer\n").Build();
    LogCapture log;
    ConsoleCapture console;
    auto reader = Reader(outer);
    EXPECT_THAT(Drain(*reader), ElementsAre(Handed{Name("a.zip/c.log"), kDefaultTime, L"outer\n"}));
    const std::string message = "Error: Failed to read data from \"" + (_tree / "a.zip/bad.zip").native() +
                                "\": Cannot open zip file on given stream.";
    EXPECT_THAT(log.Messages(Logger::Error), ElementsAre(message));
    EXPECT_EQ(console.Text(), message + "\n");
}

TEST_F(ZipSourceReaderTest, EntriesThatCannotBeReadOnTheirOwnAreSkippedWithTheirReason) {
    const std::string archive = ZipBuilder()
                                    .Add("a.log", "a")
                                    .Add("day0.log", "x", Z_DEFLATED, DosStamp(2020, 1, 0))
                                    .Add("b.log", "b")
                                    .AddRaw("bzip2.log", "BZh91AY&SY", 12, 0, 100)
                                    .AddRaw("feb30.log", "x", 0, ZipBuilder::Crc("x"), 1, DosStamp(2021, 2, 30))
                                    .Add("c.log", "c")
                                    .Build();
    LogCapture log;
    ConsoleCapture console;
    auto reader = Reader(archive);
    EXPECT_THAT(Drain(*reader), ElementsAre(Handed{Name("a.zip/a.log"), kDefaultTime, L"a"},
                                            Handed{Name("a.zip/b.log"), kDefaultTime, L"b"},
                                            Handed{Name("a.zip/c.log"), kDefaultTime, L"c"}));
    const std::vector<std::string> messages = {
        "Corrupted zip archive. Error: Day of month value is out of range 1..31",
        "Corrupted zip archive. Error: Cannot open file in zip.",
        "Corrupted zip archive. Error: Day of month is not valid for year",
    };
    EXPECT_THAT(log.Messages(Logger::Error), ElementsAreArray(messages));
    EXPECT_EQ(console.Text(), messages[0] + "\n" + messages[1] + "\n" + messages[2] + "\n");
}

TEST_F(ZipSourceReaderTest, DamageThatEndsTheWalkIsReported) {
    const struct {
        const char* label;
        std::string archive;
        std::vector<std::string> handed;
        const char* message;
    } cases[] = {
        {"no entries", "prefix" + ZipBuilder().Build(), {}, "Cannot seek to first file in zip."},
        {"directory breaks off",
         [] {
             std::string bytes = ZipBuilder().Add("a.log", "a").Add("b.log", "b").Add("c.log", "c").Build();
             PutLe32(bytes, FindZipHeaders(bytes, "b.log").central, 0x12345678);
             return bytes;
         }(),
         {"a.log"},
         "Cannot read file info in zip."},
        {"local header damaged",
         [] {
             std::string bytes = ZipBuilder().Add("a.log", "a").Add("b.log", "b").Build();
             PutLe32(bytes, FindZipHeaders(bytes, "b.log").local, 0x12345678);
             return bytes;
         }(),
         {"a.log"},
         "Cannot open file in zip."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        auto reader = Reader(c.archive);
        std::vector<std::wstring> names;
        for (const Handed& handed : Drain(*reader)) names.push_back(handed.name);
        std::vector<std::wstring> expected;
        for (const std::string& name : c.handed) expected.push_back(Name("a.zip/" + name));
        EXPECT_EQ(names, expected);
        EXPECT_THAT(log.Messages(Logger::Error),
                    ElementsAre(std::string("Corrupted zip archive. Error: ") + c.message));
    }
}

// Damaged data must reach whoever reads the text as an error, never as a shorter file; the
// walk then goes on with the next entry, unless the damage makes bad.log claim that entry's
// data too: an entry whose data overlaps an earlier one's is refused.
struct DamageCase {
    const char* label;
    std::function<std::string()> archive;  // holds bad.log, then good.log
    std::streamoff seekTo;                 // where reading starts
    const char* message;
    bool claimsTheNextEntry = false;
};

void PrintTo(const DamageCase& damage, std::ostream* out) { *out << damage.label; }

class ZipDamagedDataTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ZipDamagedDataTest, ReachesTheTextReaderAsAnError) {
    ScopedTimeZone zone("UTC0");
    TempTree tree;
    auto reader = SourceReaderManager::CreateReader(PathToWString(tree.Write("a.zip", GetParam().archive())));
    SourceReaderInterface::FileInterface* file = reader->GetNextFile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFileName(), PathToWString(tree / "a.zip/bad.log"));
    std::wistream* text = file->OpenTextStream(L"UTF-8");
    ASSERT_NE(text, nullptr);
    if (GetParam().seekTo > 0) {
        ASSERT_TRUE(text->seekg(GetParam().seekTo));
    }
    try {
        const std::wstring read = ReadAll(*text);
        FAIL() << "read " << read.size() << " characters without an error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
    file = reader->GetNextFile();
    if (GetParam().claimsTheNextEntry) {
        EXPECT_EQ(file, nullptr);
        return;
    }
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFileName(), PathToWString(tree / "a.zip/good.log"));
    EXPECT_EQ(ReadAll(*file->OpenTextStream(L"UTF-8")), L"good\n");
}

std::string WithBadEntry(const std::string& bytes, int method, uint32_t crc, uint64_t size) {
    return ZipBuilder().AddRaw("bad.log", bytes, method, crc, size).Add("good.log", "good\n").Build();
}

const std::string kText = LogText(100000);

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipDamagedDataTest,
    ::testing::Values(DamageCase{"CorruptDeflateData",
                                 [] {
                                     std::string data = ZipBuilder::Deflate(kText);
                                     for (size_t i = data.size() / 2; i < data.size() / 2 + 64; ++i) data[i] = '\xFF';
                                     return WithBadEntry(data, Z_DEFLATED, ZipBuilder::Crc(kText), kText.size());
                                 },
                                 0, "Cannot read from file in zip."},
                      DamageCase{"CrcMismatchStored",
                                 [] { return WithBadEntry(kText, 0, ZipBuilder::Crc(kText) ^ 4, kText.size()); }, 0,
                                 "Cannot close file in zip. Error: crc error"},
                      DamageCase{"CrcMismatchDeflated",
                                 [] {
                                     return WithBadEntry(ZipBuilder::Deflate(kText), Z_DEFLATED,
                                                         ZipBuilder::Crc(kText) + 1, kText.size());
                                 },
                                 0, "Cannot close file in zip. Error: crc error"},
                      // Stated larger than the data: the data ends early.
                      DamageCase{"DataEndsBeforeItsSize",
                                 [] {
                                     return WithBadEntry(ZipBuilder::Deflate(kText), Z_DEFLATED, ZipBuilder::Crc(kText),
                                                         kText.size() + 10);
                                 },
                                 0, "Cannot read from file in zip."},
                      DamageCase{"HostileSize",
                                 [] { return WithBadEntry(kText, 0, ZipBuilder::Crc(kText), 0xFFFFFFF0u); }, 0,
                                 "Cannot read from file in zip."},
                      // A seek far into such an entry must not skip forever.
                      DamageCase{"SkipPastTheDataOfAHostileSize",
                                 [] { return WithBadEntry(kText, 0, ZipBuilder::Crc(kText), 0xFFFFFFF0u); }, 0xFFFFFF00,
                                 "Cannot read from file in zip."},
                      // Stated smaller than the data: the data read does not match its CRC.
                      DamageCase{"DataLongerThanItsSize",
                                 [] {
                                     return WithBadEntry(ZipBuilder::Deflate(kText), Z_DEFLATED, ZipBuilder::Crc(kText),
                                                         kText.size() - 10);
                                 },
                                 0, "Cannot close file in zip. Error: crc error"},
                      // The compressed data runs past the end of the archive.
                      DamageCase{"TruncatedArchive",
                                 [] {
                                     std::string bytes = WithBadEntry(kText, 0, ZipBuilder::Crc(kText), kText.size());
                                     const ZipHeaders headers = FindZipHeaders(bytes, "bad.log");
                                     PutLe32(bytes, headers.local + 18, 0x7FFFFFFF);
                                     PutLe32(bytes, headers.central + 20, 0x7FFFFFFF);
                                     PutLe32(bytes, headers.local + 22, 0x7FFFFFFF);
                                     PutLe32(bytes, headers.central + 24, 0x7FFFFFFF);
                                     return bytes;
                                 },
                                 0, "Cannot read from file in zip.", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ZipSourceReaderTest, EntryStreamsRepositionForwardsAndBackwards) {
    const std::string data = LogText(500000);
    auto reader = Reader(ZipBuilder().Add("logs/big.log", data).Build());
    SourceReaderInterface::FileInterface* file = reader->GetNextFile();
    ASSERT_NE(file, nullptr);
    std::istream* bytes = file->OpenByteStream();
    ASSERT_NE(bytes, nullptr);
    bytes->exceptions(std::ios_base::badbit);
    auto readAt = [&](std::streamoff position, size_t count) {
        bytes->clear();
        bytes->seekg(position);
        std::string got(count, '\0');
        bytes->read(&got[0], static_cast<std::streamsize>(count));
        got.resize(static_cast<size_t>(bytes->gcount()));
        return got;
    };
    EXPECT_EQ(readAt(0, 1000), data.substr(0, 1000));
    EXPECT_EQ(readAt(400000, 1000), data.substr(400000, 1000));  // skips forwards
    EXPECT_EQ(readAt(100, 1000), data.substr(100, 1000));        // reopens the entry
    EXPECT_EQ(readAt(499990, 100), data.substr(499990));         // the end, then the start again
    EXPECT_EQ(readAt(0, 10), data.substr(0, 10));
    bytes->clear();
    EXPECT_EQ(bytes->seekg(0, std::ios_base::end).tellg(), std::streampos(500000));
    try {
        bytes->seekg(-500001, std::ios_base::cur);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Cannot seek to given position: offset -500001 relative to std::ios_base::cur. Position is "
                     "outside of logs/big.log file boundaries.");
    }

    // The text stream: its position at the end is the data's size, and it seeks back.
    std::wistream* text = file->OpenTextStream(L"UTF-8");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ReadAll(*text), Wide(data));
    text->clear();
    EXPECT_EQ(text->tellg(), std::streampos(500000));
    EXPECT_TRUE(text->seekg(1000));
    wchar_t buffer[10];
    text->read(buffer, 10);
    EXPECT_EQ(std::wstring(buffer, 10), Wide(data.substr(1000, 10)));
}

TEST_F(ZipSourceReaderTest, InterruptionStopsASkipAndStaysPendingForTheCaller) {
    auto reader = Reader(ZipBuilder().Add("big.log", LogText(2000000)).Build());
    std::promise<void> ready;
    bool interrupted = false;
    bool stillPending = false;
    boost::thread worker([&] {
        SourceReaderInterface::FileInterface* file = reader->GetNextFile();
        std::wistream* text = file->OpenTextStream(L"UTF-8");
        ready.set_value();
        while (!boost::this_thread::interruption_requested()) boost::this_thread::yield();
        try {
            text->seekg(1500000);
            ReadAll(*text);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
        stillPending = boost::this_thread::interruption_requested();
    });
    ready.get_future().wait();
    worker.interrupt();
    worker.join();
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(stillPending);
}

}  // namespace
