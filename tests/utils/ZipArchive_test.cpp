#include "common/utils/ZipArchive.h"
#include "common/utils/ZipIStreamApi.h"

#include "common/utils/PathUtils.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempTree.h"
#include "tests/support/ZipBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace pt = boost::posix_time;
using ::testing::HasSubstr;

constexpr int64_t kMiB = 1024 * 1024;

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// A seekable source over fixed bytes that counts what it delivers and throws when a read
// reaches the range [failFrom, failTo).
class CountingSource : public std::streambuf {
public:
    explicit CountingSource(std::string data, int64_t failFrom = -1, int64_t failTo = -1)
        : _data(std::move(data)), _failFrom(failFrom), _failTo(failTo) {}

    int64_t GetDelivered() const { return _delivered; }

protected:
    int_type underflow() override {
        if (_position >= static_cast<int64_t>(_data.size())) return traits_type::eof();
        if (_position >= _failFrom && _position < _failTo) throw std::runtime_error("the disk is on fire");
        int64_t end = std::min<int64_t>(_data.size(), _position + 4096);
        if (_position < _failFrom) end = std::min(end, _failFrom);
        char* begin = &_data[static_cast<size_t>(_position)];
        setg(begin, begin, begin + (end - _position));
        _delivered += end - _position;
        _position = end;
        return traits_type::to_int_type(*begin);
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
        const int64_t current = _position - (egptr() - gptr());
        const int64_t base = direction == std::ios_base::beg   ? 0
                             : direction == std::ios_base::cur ? current
                                                               : static_cast<int64_t>(_data.size());
        const int64_t target = base + offset;
        if (target < 0 || target > static_cast<int64_t>(_data.size())) return pos_type(off_type(-1));
        setg(nullptr, nullptr, nullptr);
        _position = target;
        return pos_type(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    std::string _data;
    int64_t _failFrom;
    int64_t _failTo;
    int64_t _position = 0;
    int64_t _delivered = 0;
};

std::string ReadEntry(ZipArchive& archive) {
    std::string data;
    char buffer[1000];
    while (uint32_t got = archive.ReadCurrentFile(buffer, sizeof buffer)) data.append(buffer, got);
    return data;
}

struct EntryFacts {
    std::wstring name;
    uint64_t size;
    pt::ptime time;
    std::string data;
    bool operator==(const EntryFacts& other) const {
        return name == other.name && size == other.size && time == other.time && data == other.data;
    }
};

void PrintTo(const EntryFacts& facts, std::ostream* out) {
    *out << "{" << std::string(facts.name.begin(), facts.name.end()) << ", " << facts.size << ", "
         << pt::to_simple_string(facts.time) << ", \"" << facts.data << "\"}";
}

std::vector<EntryFacts> ReadAllEntries(ZipArchive& archive) {
    std::vector<EntryFacts> entries;
    for (ZipArchive::Entry entry = archive.GoToFirstFile(); entry; entry = archive.GoToNextFile()) {
        EXPECT_EQ(entry.GetOwner(), &archive);
        entries.push_back({entry.GetName(), entry.GetSize(), entry.GetTime(), ReadEntry(archive)});
    }
    return entries;
}

const pt::ptime kDefaultTime(boost::gregorian::date(2021, 6, 15), pt::time_duration(10, 20, 30));

class ZipArchiveTest : public ::testing::TestWithParam<bool> {
protected:
    // Opened on a path (false) or on a stream (true).
    std::unique_ptr<ZipArchive> Open(const std::string& bytes) {
        if (GetParam()) {
            _stream = std::make_unique<std::istringstream>(bytes);
            return std::make_unique<ZipArchive>(*_stream);
        }
        return std::make_unique<ZipArchive>(PathToWString(_tree.Write("archive.zip", bytes)));
    }

    ScopedTimeZone _zone{"UTC0"};
    TempTree _tree;
    std::unique_ptr<std::istringstream> _stream;
};

TEST_P(ZipArchiveTest, ReadsEveryEntryWithItsFacts) {
    const std::string text = "line one\nline two\n";
    const std::string archiveBytes = ZipBuilder()
                                         .Add("logs/", "", 0)
                                         .Add("logs/app.log", text)
                                         .Add("a\\b.txt", "stored", 0)
                                         .Add("empty.log", "")
                                         .Add("caf\xC3\xA9.log", std::string(200000, 'x'))
                                         .Build();
    auto archive = Open(archiveBytes);
    const std::vector<EntryFacts> expected = {
        {L"logs/", 0, kDefaultTime, ""},
        {L"logs/app.log", text.size(), kDefaultTime, text},
        {L"a\\b.txt", 6, kDefaultTime, "stored"},
        {L"empty.log", 0, kDefaultTime, ""},
        {L"caf\u00e9.log", 200000, kDefaultTime, std::string(200000, 'x')},
    };
    EXPECT_EQ(ReadAllEntries(*archive), expected);
    // After the end the empty entry comes again, and the walk can start over.
    EXPECT_FALSE(archive->GoToNextFile());
    EXPECT_EQ(archive->GoToFirstFile().GetName(), L"logs/");
}

TEST_P(ZipArchiveTest, ReopeningAnEntryStartsItsDataAgain) {
    auto archive = Open(ZipBuilder().Add("a.log", "0123456789").Build());
    ZipArchive::Entry entry = archive->GoToFirstFile();
    char buffer[4];
    ASSERT_EQ(archive->ReadCurrentFile(buffer, 4), 4u);
    EXPECT_EQ(archive->GetCurrentFileReadPosition(), 4u);
    archive->CloseCurrentFile();
    archive->OpenCurrentFile();
    EXPECT_EQ(archive->GetCurrentFileReadPosition(), 0u);
    EXPECT_EQ(ReadEntry(*archive), "0123456789");
}

TEST_P(ZipArchiveTest, ArchiveWithoutEntriesHasNoFirstFile) {
    // Data before the archive keeps the library from refusing it outright (see below).
    auto archive = Open("prefix" + ZipBuilder().Build());
    try {
        archive->GoToFirstFile();
        FAIL() << "no error";
    } catch (const ZipError& error) {
        EXPECT_STREQ(error.what(), "Cannot seek to first file in zip.");
    }
}

// An entry that cannot be read on its own is refused with its reason, and the walk goes on
// after it.
struct BadEntryCase {
    const char* label;
    int method;
    uint32_t stamp;
    const char* message;
};

class ZipBadEntryTest : public ::testing::TestWithParam<std::tuple<bool, BadEntryCase>> {};

TEST_P(ZipBadEntryTest, IsRefusedAndTheNextEntryIsRead) {
    ScopedTimeZone zone("UTC0");
    const BadEntryCase& bad = std::get<1>(GetParam());
    const std::string archiveBytes =
        ZipBuilder()
            .Add("first.log", "first")
            .AddRaw("bad.log", "payload", bad.method, ZipBuilder::Crc("payload"), 7, bad.stamp)
            .Add("next.log", "next")
            .Build();
    TempTree tree;
    std::istringstream stream(archiveBytes);
    auto archive = std::get<0>(GetParam())
                       ? std::make_unique<ZipArchive>(stream)
                       : std::make_unique<ZipArchive>(PathToWString(tree.Write("a.zip", archiveBytes)));
    {
        ZipArchive::Entry first = archive->GoToFirstFile();
        EXPECT_EQ(ReadEntry(*archive), "first");
    }
    try {
        archive->GoToNextFile();
        FAIL() << "no error";
    } catch (const ZipArchive::EntryError& error) {
        EXPECT_STREQ(error.what(), bad.message);
    }
    ZipArchive::Entry next = archive->GoToNextFile();
    EXPECT_EQ(next.GetName(), L"next.log");
    EXPECT_EQ(ReadEntry(*archive), "next");
    EXPECT_FALSE(archive->GoToNextFile());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipBadEntryTest,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(BadEntryCase{"DayZero", 0, DosStamp(2020, 1, 0), "Day of month value is out of range 1..31"},
                          BadEntryCase{"MonthZero", 0, DosStamp(2020, 0, 5), "Month number is out of range 1..12"},
                          BadEntryCase{"Month13", 0, DosStamp(2020, 13, 5), "Month number is out of range 1..12"},
                          BadEntryCase{"February30", 0, DosStamp(2021, 2, 30), "Day of month is not valid for year"},
                          // Read without a decompressor these would come out as their compressed bytes.
                          BadEntryCase{"Bzip2", 12, kDefaultDosStamp, "Cannot open file in zip."},
                          BadEntryCase{"Lzma", 14, kDefaultDosStamp, "Cannot open file in zip."})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) ? "Stream" : "Path") + std::get<1>(info.param).label;
    });

TEST(ZipArchiveTimeTest, StampsAreLocalTimeExceptTheUnsetOnes) {
    ScopedTimeZone zone("EST5");  // five hours behind UTC, no daylight saving
    const pt::ptime dosEpoch(boost::gregorian::date(1980, 1, 1));
    const struct {
        uint32_t stamp;
        pt::ptime utc;
    } cases[] = {
        {DosStamp(2021, 6, 15, 10, 20, 30), kDefaultTime + pt::hours(5)},
        {DosStamp(2021, 12, 31, 22, 0, 58), pt::ptime(boost::gregorian::date(2022, 1, 1), pt::time_duration(3, 0, 58))},
        {DosStamp(1980, 1, 1), dosEpoch},  // the earliest stamp: no time stored
        {0, dosEpoch},                     // no stamp at all
    };
    ZipBuilder builder;
    for (size_t i = 0; i < std::size(cases); ++i) {
        builder.AddStoredRaw("f" + std::to_string(i), "x", cases[i].stamp);
    }
    std::istringstream stream(builder.Build());
    ZipArchive archive(stream);
    size_t i = 0;
    for (ZipArchive::Entry entry = archive.GoToFirstFile(); entry; entry = archive.GoToNextFile(), ++i) {
        ASSERT_LT(i, std::size(cases));
        EXPECT_EQ(entry.GetTime(), cases[i].utc) << "entry " << i;
    }
    EXPECT_EQ(i, std::size(cases));
}

TEST_P(ZipArchiveTest, DamagedDataIsAnErrorNotShorterData) {
    const std::string text = "some log text\n";
    const std::string archiveBytes = ZipBuilder()
                                         .AddRaw("garbage.log", std::string(64, '\xFF'), Z_DEFLATED, 0, 1000)
                                         .AddRaw("crc.log", text, 0, ZipBuilder::Crc(text) ^ 1, text.size())
                                         .Add("good.log", text)
                                         .Build();
    auto archive = Open(archiveBytes);
    {
        ZipArchive::Entry entry = archive->GoToFirstFile();
        EXPECT_THROW(
            try { ReadEntry(*archive); } catch (const ZipError& error) {
                EXPECT_STREQ(error.what(), "Cannot read from file in zip.");
                throw;
            },
            ZipError);
    }
    {
        ZipArchive::Entry entry = archive->GoToNextFile();
        EXPECT_EQ(ReadEntry(*archive), text);  // the data comes, the check fails at the close
        try {
            entry.Close();
            FAIL() << "no error";
        } catch (const ZipError& error) {
            EXPECT_STREQ(error.what(), "Cannot close file in zip. Error: crc error");
        }
        EXPECT_FALSE(entry);
    }
    {
        // Left to the destructor, the same failure is dropped quietly.
        ZipArchive::Entry entry = archive->GoToFirstFile();
        entry = archive->GoToNextFile();
        EXPECT_EQ(ReadEntry(*archive), text);
    }
    ZipArchive::Entry good = archive->GoToNextFile();
    EXPECT_EQ(good.GetName(), L"good.log");
    EXPECT_EQ(ReadEntry(*archive), text);
}

TEST_P(ZipArchiveTest, DirectoryThatBreaksOffIsReportedNotTakenAsItsEnd) {
    std::string archiveBytes = ZipBuilder().Add("a.log", "a").Add("b.log", "b").Build();
    PutLe32(archiveBytes, FindZipHeaders(archiveBytes, "b.log").central, 0x12345678);
    auto archive = Open(archiveBytes);
    EXPECT_EQ(archive->GoToFirstFile().GetName(), L"a.log");
    try {
        archive->GoToNextFile();
        FAIL() << "no error";
    } catch (const ZipError& error) {
        EXPECT_STREQ(error.what(), "Cannot read file info in zip.");
    }
}

uint16_t GetLe16(const std::string& bytes, int64_t offset) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                 (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// Where the data of a member begins, after its local header.
int64_t DataOffset(const std::string& archive, const std::string& name) {
    const int64_t local = FindZipHeaders(archive, name).local;
    return local + 30 + GetLe16(archive, local + 26) + GetLe16(archive, local + 28);
}

// Directory entries that point into data already listed are how a few kilobytes unpack to
// gigabytes (or, nested, without end): such an entry is refused, and the walk goes on.
TEST_P(ZipArchiveTest, AnEntryWhoseDataOverlapsAnEarlierEntryIsRefused) {
    const struct {
        const char* label;
        std::function<std::string()> archive;  // entries first.log, twice.log, third.log
        std::string firstData;
    } cases[] = {
        {"two entries, one member",
         // The library checks that the names have the same length.
         [] {
             std::string bytes =
                 ZipBuilder().Add("first.log", "shared").Add("twice.log", "shared").Add("third.log", "own").Build();
             PutLe32(bytes, FindZipHeaders(bytes, "twice.log").central + 42,
                     static_cast<uint32_t>(FindZipHeaders(bytes, "first.log").local));
             return bytes;
         },
         "shared"},
        {"a member hidden inside another's stored data",
         [] {
             // twice.log's header and data, as they lie in an archive of their own.
             const std::string alone = ZipBuilder().Add("twice.log", "inner", 0).Build();
             const int64_t local = FindZipHeaders(alone, "twice.log").local;
             const std::string hidden = alone.substr(local, DataOffset(alone, "twice.log") + 5 - local);
             std::string bytes = ZipBuilder()
                                     .Add("first.log", "head:" + hidden, 0)
                                     .Add("twice.log", "inner", 0)
                                     .Add("third.log", "own")
                                     .Build();
             PutLe32(bytes, FindZipHeaders(bytes, "twice.log").central + 42,
                     static_cast<uint32_t>(DataOffset(bytes, "first.log") + 5));
             return bytes;
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto archive = Open(c.archive());
        {
            ZipArchive::Entry first = archive->GoToFirstFile();
            EXPECT_EQ(first.GetName(), L"first.log");
            const std::string data = ReadEntry(*archive);
            if (!c.firstData.empty()) {
                EXPECT_EQ(data, c.firstData);
            }
        }
        try {
            archive->GoToNextFile();
            ADD_FAILURE() << "no error";
        } catch (const ZipArchive::EntryError& error) {
            EXPECT_STREQ(error.what(), "The data of \"twice.log\" overlaps the data of another file in zip.");
        }
        ZipArchive::Entry third = archive->GoToNextFile();
        EXPECT_EQ(third.GetName(), L"third.log");
        EXPECT_EQ(ReadEntry(*archive), "own");
        EXPECT_FALSE(archive->GoToNextFile());
        // A new walk starts with nothing listed.
        EXPECT_EQ(archive->GoToFirstFile().GetName(), L"first.log");
    }
}

TEST_P(ZipArchiveTest, DataThatIsNotAZipArchiveCannotBeOpened) {
    // The zip library cannot open an archive without entries: its end record would lie at
    // offset 0, which the library takes for "not found".
    for (const std::string& bytes : {std::string("just some text"), std::string(), ZipBuilder().Build(),
                                     ZipBuilder().Add("a.bin", RandomBytes(5000, 1), 0).Build().substr(0, 3000)}) {
        try {
            Open(bytes);
            FAIL() << "no error";
        } catch (const ZipError& error) {
            const std::string expected = GetParam() ? "Cannot open zip file on given stream."
                                                    : "Cannot open file " + (_tree / "archive.zip").native() + ".";
            EXPECT_EQ(error.what(), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ZipArchiveTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Stream" : "Path"; });

TEST(ZipArchiveOpenTest, MissingFileGivesTheSystemsReason) {
    TempTree tree;
    const std::string path = (tree / "missing.zip").native();
    try {
        ZipArchive archive(PathToWString(tree / "missing.zip"));
        FAIL() << "no error";
    } catch (const ZipError& error) {
        EXPECT_EQ(error.what(), "Cannot open file " + path + ". Error: No such file or directory");
    }
}

// An archive of 10 MiB: one large member first, whose data lies outside the parts cached when
// the archive is opened, then many small ones.
std::string LargeArchive() {
    ZipBuilder builder;
    builder.Add("big.bin", RandomBytes(static_cast<size_t>(10 * kMiB), 7), 0);
    for (int i = 0; i < 50; ++i) builder.Add("small" + std::to_string(i) + ".log", "entry " + std::to_string(i));
    return builder.Build();
}

TEST(ZipArchiveStreamTest, ListingALargeArchiveIsServedFromTheCache) {
    CountingSource source(LargeArchive());
    std::istream input(&source);
    ZipArchive archive(input);
    const int64_t afterOpen = source.GetDelivered();
    EXPECT_LE(afterOpen, 9 * kMiB + 64 * 1024);  // the start and the last 8 MiB
    int entries = 0;
    for (ZipArchive::Entry entry = archive.GoToFirstFile(); entry; entry = archive.GoToNextFile()) ++entries;
    EXPECT_EQ(entries, 51);
    EXPECT_EQ(source.GetDelivered(), afterOpen);
}

TEST(ZipArchiveStreamTest, FailureOfTheStreamComesThroughWithItsOwnMessage) {
    // Between the start and the end cached when the archive is opened.
    CountingSource source(LargeArchive(), 3 * kMiB / 2, 2 * kMiB);
    std::istream input(&source);
    ZipArchive archive(input);
    ZipArchive::Entry entry = archive.GoToFirstFile();
    std::vector<char> buffer(kMiB);
    try {
        for (;;) {
            ASSERT_GT(archive.ReadCurrentFile(buffer.data(), static_cast<uint32_t>(buffer.size())), 0u);
        }
    } catch (const ZipError& error) {
        FAIL() << "the stream's failure was replaced: " << error.what();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to read a block in stream.");
    }
    // The archive stays usable for the parts that can be read.
    entry = archive.GoToNextFile();
    EXPECT_EQ(entry.GetName(), L"small0.log");
    EXPECT_EQ(ReadEntry(archive), "entry 0");
}

TEST(ZipErrorTextTest, NamesTheLibrarysCodes) {
    const std::pair<int, const char*> cases[] = {
        {0, "no error"},        {-100, "end of list"},    {-1, "zip error code -1"}, {-102, "invalid argument"},
        {-103, "bad zip file"}, {-104, "internal error"}, {-105, "crc error"},       {-3, "unknown error"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(GetZipErrorText(code), text) << code;
}

TEST(ZipIStreamApiTest, RefusesWritesAndUnknownOrigins) {
    ZipIStreamApi api;
    zlib_filefunc64_def* functions = api.GetFileFunctions();
    std::istringstream stream("0123456789");
    void* file = functions->zopen64_file(functions->opaque, static_cast<std::istream*>(&stream), 0);
    EXPECT_EQ(file, static_cast<std::istream*>(&stream));
    EXPECT_EQ(functions->zseek64_file(functions->opaque, file, 4, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(functions->ztell64_file(functions->opaque, file), 4u);
    EXPECT_EQ(functions->zseek64_file(functions->opaque, file, 0, 7), -1);
    EXPECT_EQ(functions->zseek64_file(functions->opaque, file, 20, ZLIB_FILEFUNC_SEEK_SET), -1);
    EXPECT_EQ(functions->zerror_file(functions->opaque, file), -1);
    // A read starts afresh from where the stream stands.
    char buffer[4];
    EXPECT_EQ(functions->zread_file(functions->opaque, file, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "4567");
    EXPECT_EQ(functions->zerror_file(functions->opaque, file), 0);
    EXPECT_EQ(functions->zwrite_file(functions->opaque, file, "x", 1), 0u);
    try {
        api.RethrowPending();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "ZipIStreamApi does not support writing to stream.");
    }
    EXPECT_NO_THROW(api.RethrowPending());
    EXPECT_EQ(functions->zclose_file(functions->opaque, file), 0);
}

}  // namespace
