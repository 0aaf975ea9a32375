#include "common/utils/GzipArchive.h"

#include "common/utils/PathUtils.h"
#include "tests/support/ArchiveBuilders.h"
#include "tests/support/TempTree.h"
#include "tests/support/TestStreams.h"

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using testarchive::BreakingSource;
using testarchive::Gzip;
using testarchive::GzipOptions;

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

std::string ReadAll(GzipArchive& archive, uint32_t chunk = 4096) {
    std::string out;
    std::string buffer(chunk, '\0');
    while (uint32_t count = archive.Read(buffer.data(), chunk)) out.append(buffer.data(), count);
    return out;
}

TEST(GzipArchiveTest, TakesTheNameAndTimeOfTheHeader) {
    struct Case {
        const char* name;
        uint32_t time;
        std::wstring expectedName;
        boost::posix_time::ptime expectedTime;
    };
    const Case cases[] = {
        {"app.log", 1600000000, L"app.log", boost::posix_time::from_time_t(1600000000)},
        {nullptr, 0, L"", kEpoch},
        {"logs\\2024\\app.log", 1, L"logs/2024/app.log", kEpoch + boost::posix_time::seconds(1)},
        {"\xc3\xa9t\xc3\xa9.log", 0, L"\u00e9t\u00e9.log", kEpoch},
    };
    for (const Case& c : cases) {
        GzipOptions options;
        options.name = c.name;
        options.time = c.time;
        std::istringstream input(Gzip("data", options));
        GzipArchive archive(&input);
        EXPECT_EQ(archive.GetFileName(), c.expectedName) << "case #" << (&c - cases);
        EXPECT_EQ(archive.GetModificationTime(), c.expectedTime) << "case #" << (&c - cases);
        EXPECT_EQ(ReadAll(archive), "data");
    }
}

TEST(GzipArchiveTest, AHeaderNameThatFillsTheWholeNameBufferIsCutThere) {
    const std::string longName(1500, 'n');
    GzipOptions options;
    options.name = longName.c_str();
    std::istringstream input(Gzip("data", options));
    GzipArchive archive(&input);
    EXPECT_EQ(archive.GetFileName(), std::wstring(GzipArchive::kNameBufferSize, L'n'));
    EXPECT_EQ(ReadAll(archive), "data");
}

TEST(GzipArchiveTest, RandomSeeksAndReadsGiveThePlainBytes) {
    const std::string text = testarchive::LogText(300000);
    const std::string mixed = testarchive::MixedBytes(200000);
    const std::string plain = text + mixed;
    // One member, or the same bytes split over members (one of them empty).
    for (const std::string& bytes : {Gzip(plain), Gzip(text) + Gzip("") + Gzip(mixed)}) {
        SCOPED_TRACE(bytes.size());
        std::istringstream input(bytes);
        GzipArchive archive(&input);
        const int64_t size = static_cast<int64_t>(plain.size());

        std::mt19937 random(42);
        int64_t position = 0;
        std::string buffer;
        for (int step = 0; step < 300; ++step) {
            const int kind = static_cast<int>(random() % 4);
            if (kind == 0) {
                position = archive.Seek(static_cast<int64_t>(random() % (size + 1)), std::ios_base::beg);
            } else if (kind == 1) {
                const int64_t target = static_cast<int64_t>(random() % (size + 1));
                EXPECT_EQ(archive.Seek(target - position, std::ios_base::cur), target);
                position = target;
            } else if (kind == 2) {
                const int64_t back = static_cast<int64_t>(random() % (size + 1));
                EXPECT_EQ(archive.Seek(-back, std::ios_base::end), size - back);
                position = size - back;
            }
            const uint32_t count = static_cast<uint32_t>(random() % 70000);
            buffer.assign(count, '\0');
            const uint32_t got = archive.Read(buffer.data(), count);
            const int64_t expected = std::min<int64_t>(count, size - position);
            ASSERT_EQ(got, expected) << "step " << step;
            ASSERT_EQ(buffer.compare(0, got, plain, static_cast<size_t>(position), got), 0) << "step " << step;
            position += got;
        }
    }
}

TEST(GzipArchiveTest, ReadsFromAFileOnDisk) {
    TempTree tree;
    const std::string plain = testarchive::LogText(150000);
    const auto path = tree.Write("app.log.gz", Gzip(plain));
    GzipArchive archive(PathToWString(path));
    EXPECT_EQ(archive.GetSize(), static_cast<int64_t>(plain.size()));
    EXPECT_EQ(ReadAll(archive), plain);
    archive.Seek(100, std::ios_base::beg);
    EXPECT_EQ(ReadAll(archive), plain.substr(100));
}

TEST(GzipArchiveTest, AMissingFileThrowsTheStreamLibrarysError) {
    TempTree tree;
    EXPECT_THROW(GzipArchive(PathToWString(tree / "missing.gz")), std::exception);
}

TEST(GzipArchiveTest, SeeksStayWithinTheMember) {
    const std::string plain = testarchive::LogText(5000);
    std::istringstream input(Gzip(plain, GzipOptions{"app.log"}));
    GzipArchive archive(&input);

    // Before the end is known a seek beyond it is taken; the read then ends at the end.
    EXPECT_EQ(archive.Seek(9000, std::ios_base::beg), 9000);
    char byte;
    EXPECT_EQ(archive.Read(&byte, 1), 0u);
    EXPECT_EQ(archive.Seek(0, std::ios_base::cur), 5000);

    EXPECT_EQ(archive.Seek(0, std::ios_base::end), 5000);
    EXPECT_EQ(archive.Read(&byte, 1), 0u);
    EXPECT_EQ(ErrorOf([&] { archive.Seek(5001, std::ios_base::beg); }),
              "Cannot seek to given position: offset 5001 relative to std::ios_base::beg. Position is outside of "
              "\"app.log\" file boundaries.).");
    EXPECT_EQ(ErrorOf([&] { archive.Seek(-1, std::ios_base::beg); }),
              "Cannot seek to given position: offset -1 relative to std::ios_base::beg. Position is outside of "
              "\"app.log\" file boundaries.).");
    EXPECT_EQ(ErrorOf([&] { archive.Seek(1, std::ios_base::end); }),
              "Cannot seek to given position: offset 1 relative to std::ios_base::end. Position is outside of "
              "\"app.log\" file boundaries.).");
    EXPECT_EQ(ErrorOf([&] { archive.Seek(INT64_MAX, std::ios_base::cur); }),
              "Cannot seek to given position: offset 9223372036854775807 relative to std::ios_base::cur. Position is "
              "outside of \"app.log\" file boundaries.).");
    // A failed seek leaves the archive usable.
    archive.Seek(-10, std::ios_base::end);
    EXPECT_EQ(ReadAll(archive), plain.substr(4990));
}

TEST(GzipArchiveTest, GetSizeLeavesThePositionAlone) {
    const std::string plain = testarchive::LogText(200000);
    std::istringstream input(Gzip(plain));
    GzipArchive archive(&input);
    std::string head(1000, '\0');
    archive.Read(head.data(), 1000);
    EXPECT_EQ(archive.GetSize(), 200000);
    EXPECT_EQ(archive.Seek(0, std::ios_base::cur), 1000);
    EXPECT_EQ(ReadAll(archive), plain.substr(1000));
}

TEST(GzipArchiveTest, IsEmptyDecidesWithoutMovingThroughTheData) {
    struct Case {
        std::string plain;
        GzipOptions options;
    };
    GzipOptions flushFirst;
    flushFirst.flushFirst = true;
    const Case cases[] = {
        {"", {}},
        {"", flushFirst},
        {"x", {}},
        {testarchive::LogText(100000), flushFirst},
    };
    for (const Case& c : cases) {
        std::istringstream input(Gzip(c.plain, c.options));
        GzipArchive archive(&input);
        EXPECT_EQ(archive.IsEmpty(), c.plain.empty()) << "case #" << (&c - cases);
        EXPECT_EQ(archive.Seek(0, std::ios_base::cur), 0);
        EXPECT_EQ(ReadAll(archive), c.plain) << "case #" << (&c - cases);
        EXPECT_EQ(archive.IsEmpty(), c.plain.empty()) << "case #" << (&c - cases);
    }
}

// A member of exactly `size` compressed bytes (stored, padded through its header name), so that
// the next member starts at a chosen offset of the input.
std::string GzipOfCompressedSize(size_t size, const std::string& plain) {
    GzipOptions options;
    options.level = 0;
    std::string name = "n";
    options.name = name.c_str();
    const size_t base = Gzip(plain, options).size();
    if (base > size) throw std::logic_error("member too large");
    name.append(size - base, 'n');
    options.name = name.c_str();
    std::string member = Gzip(plain, options);
    if (member.size() != size) throw std::logic_error("member size missed");
    return member;
}

TEST(GzipArchiveTest, ConcatenatedMembersAreReadAsOneSequence) {
    const std::string big1 = testarchive::LogText(150000);
    const std::string big2 = testarchive::MixedBytes(90000);
    const std::string stored = testarchive::MixedBytes(125000, 3);
    GzipOptions first;
    first.name = "first.log";
    first.time = 1600000000;
    GzipOptions second;
    second.name = "second.log";
    second.time = 1700000000;

    struct Case {
        const char* what;
        std::string bytes;
        std::string plain;
        const wchar_t* name;  // the first header's; not checked when null
    };
    const Case cases[] = {
        {"two members", Gzip("first\n", first) + Gzip("second\n", second), "first\nsecond\n", L"first.log"},
        {"an empty member between", Gzip("a\n") + Gzip("", second) + Gzip("b\n"), "a\nb\n", L""},
        {"large members", Gzip(big1, first) + Gzip(big2) + Gzip(big1), big1 + big2 + big1, L"first.log"},
        {"magic split between two reads",
         GzipOfCompressedSize(2 * GzipArchive::kInputBufferSize - 1, stored) + Gzip("x"), stored + "x", nullptr},
        {"next member at a read boundary", GzipOfCompressedSize(2 * GzipArchive::kInputBufferSize, stored) + Gzip("x"),
         stored + "x", nullptr},
        {"zero padding after", Gzip("a\n") + Gzip("b\n") + std::string(1024, '\0'), "a\nb\n", L""},
        {"garbage after", Gzip("first\n", first) + Gzip("second\n") + "trailing bytes", "first\nsecond\n",
         L"first.log"},
        {"half a magic after", Gzip("a\n") + "\x1f", "a\n", L""},
        {"empty members only", Gzip("") + Gzip("") + Gzip(""), "", L""},
        {"empty member first", Gzip("", first) + Gzip("data"), "data", L"first.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t chunk : {7u, 65536u}) {
            std::istringstream input(c.bytes);
            GzipArchive archive(&input);
            EXPECT_EQ(archive.IsEmpty(), c.plain.empty());
            EXPECT_EQ(ReadAll(archive, chunk), c.plain);
            EXPECT_EQ(archive.GetSize(), static_cast<int64_t>(c.plain.size()));
        }
        // The size is known before any read, and the first header keeps naming the data.
        std::istringstream input(c.bytes);
        GzipArchive archive(&input);
        EXPECT_EQ(archive.GetSize(), static_cast<int64_t>(c.plain.size()));
        EXPECT_EQ(archive.Seek(0, std::ios_base::cur), 0);
        EXPECT_EQ(ReadAll(archive), c.plain);
        if (c.name == nullptr) continue;
        EXPECT_EQ(archive.GetFileName(), c.name);
        EXPECT_EQ(archive.GetModificationTime(),
                  std::wstring(c.name) == L"first.log" ? boost::posix_time::from_time_t(1600000000) : kEpoch);
    }
}

TEST(GzipArchiveTest, SeeksBackAcrossAMemberBoundaryGiveTheSameBytes) {
    const std::string a = testarchive::LogText(100000);
    const std::string b = testarchive::MixedBytes(100000);
    std::istringstream input(Gzip(a) + Gzip(b));
    GzipArchive archive(&input);
    std::string buffer(1000, '\0');
    archive.Seek(150000, std::ios_base::beg);
    ASSERT_EQ(archive.Read(buffer.data(), 1000), 1000u);
    EXPECT_EQ(buffer, b.substr(50000, 1000));
    // Behind the inflated position, across the boundary: decompression starts over.
    archive.Seek(-51500, std::ios_base::cur);
    ASSERT_EQ(archive.Read(buffer.data(), 1000), 1000u);
    EXPECT_EQ(buffer, a.substr(99500) + b.substr(0, 500));
    EXPECT_EQ(archive.Seek(-10, std::ios_base::end), 199990);
    EXPECT_EQ(ReadAll(archive), b.substr(99990));
    EXPECT_THROW(archive.Seek(200001, std::ios_base::beg), std::runtime_error);
}

TEST(GzipArchiveTest, InputThatIsNoGzipMemberFailsWhenOpened) {
    struct Case {
        std::string bytes;
        std::string error;
    };
    const std::string gzip = Gzip("some data");
    const Case cases[] = {
        {"plain log text\n", "Error when decompressing data from archive file. Zlib error code: -3"},
        {testarchive::ZlibCompress("data"), "Error when decompressing data from archive file. Zlib error code: -3"},
        {"", "Unexpected end of file: file data is corrupted"},
        {gzip.substr(0, 6), "Unexpected end of file: file data is corrupted"},
    };
    for (const Case& c : cases) {
        std::istringstream input(c.bytes);
        EXPECT_EQ(ErrorOf([&] { GzipArchive archive(&input); }), c.error) << "case #" << (&c - cases);
    }
}

TEST(GzipArchiveTest, DamagedDataIsAnErrorNeverShorterData) {
    const std::string plain = testarchive::LogText(200000) + testarchive::MixedBytes(100000);
    const std::string gzip = Gzip(plain);
    std::string corrupt = gzip;
    for (size_t i = gzip.size() / 2; i < gzip.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
    std::string badCrc = gzip;
    badCrc[badCrc.size() - 6] ^= 0x55;

    struct Case {
        std::string bytes;
        std::string error;
    };
    // A damaged member after a sound one is damage as well, not the end of the data.
    const std::string sound = Gzip("first member\n");
    const Case cases[] = {
        {gzip.substr(0, gzip.size() / 2), "Unexpected end of file: file data is corrupted"},
        {gzip.substr(0, gzip.size() - 4), "Unexpected end of file: file data is corrupted"},
        {corrupt, "Error when decompressing data from archive file. Zlib error code: -3"},
        {badCrc, "Error when decompressing data from archive file. Zlib error code: -3"},
        {sound + gzip.substr(0, gzip.size() / 2), "Unexpected end of file: file data is corrupted"},
        {sound + gzip.substr(0, 2), "Unexpected end of file: file data is corrupted"},
        {sound + corrupt, "Error when decompressing data from archive file. Zlib error code: -3"},
        {sound + badCrc, "Error when decompressing data from archive file. Zlib error code: -3"},
        {sound + std::string("\x1f\x8b\x07\0\0\0\0\0\0\3", 10) + "data",
         "Error when decompressing data from archive file. Zlib error code: -3"},
    };
    for (const Case& c : cases) {
        for (bool sizeFirst : {false, true}) {
            std::istringstream input(c.bytes);
            GzipArchive archive(&input);
            EXPECT_EQ(ErrorOf([&] { sizeFirst ? (void)archive.GetSize() : (void)ReadAll(archive, 65536); }), c.error)
                << "case #" << (&c - cases);
            // The archive closed itself: it refuses further reads instead of reading freed state.
            char byte;
            EXPECT_THROW(archive.Read(&byte, 1), std::runtime_error);
        }
    }
}

TEST(GzipArchiveTest, AFailingInputIsReported) {
    const std::string gzip = Gzip(testarchive::MixedBytes(400000));
    BreakingSource source(gzip, 70000);
    std::istream input(&source);
    GzipArchive archive(&input);
    EXPECT_EQ(ErrorOf([&] { ReadAll(archive); }), "Error when trying to read from gzip archive.");
}

TEST(GzipArchiveTest, AnArchiveOfAnEmptyMemberHasSizeZero) {
    std::istringstream input(Gzip(""));
    GzipArchive archive(&input);
    EXPECT_EQ(archive.GetSize(), 0);
    char byte;
    EXPECT_EQ(archive.Read(&byte, 1), 0u);
    EXPECT_EQ(archive.Seek(0, std::ios_base::end), 0);
}

}  // namespace
