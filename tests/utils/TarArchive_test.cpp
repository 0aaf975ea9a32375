#include "common/utils/TarArchive.h"

#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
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
#include <vector>

namespace {

using testarchive::TarWriter;
using Entry = TarWriter::Entry;

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

std::string ReadMember(TarArchive& archive, uint32_t chunk = 1000) {
    std::string out;
    std::string buffer(chunk, '\0');
    while (uint32_t count = archive.ReadFromFile(buffer.data(), chunk)) out.append(buffer.data(), count);
    return out;
}

TEST(TarArchiveTest, WalksTheMembersWithTheirNamesSizesTimesAndTypes) {
    const std::string longName = std::string(120, 'd') + "/" + std::string(29, 'f') + ".log";  // 150 bytes
    const std::string blockLongName = std::string(511, 'b');  // its record holds exactly 512 bytes
    Entry prefixed = Entry("app.log", "prefixed");
    prefixed.prefix = "var/log/service";
    Entry highBit = Entry("\xc3\xa9t\xc3\xa9.log", "signed sum");
    highBit.signedChecksum = true;
    Entry timeless = Entry("timeless.log", "t");
    timeless.time = 0;
    Entry oldRegular = Entry("old.log", "nul type", '\0');

    struct Expected {
        std::wstring name;
        std::string data;
        bool regular;
        boost::posix_time::ptime time;
    };
    const boost::posix_time::ptime set = boost::posix_time::from_time_t(1600000000);
    TarWriter writer;
    writer.Add(Entry("dir/", "", '5'))
        .File("dir/a.log", "alpha")
        .Add(oldRegular)
        .Add(Entry("link", "", '2'))
        .Add(Entry("hard", "", '1'))
        .Add(Entry("PaxHeader", "30 path=some/other/name.log\n", 'x'))
        .File("block.bin", std::string(512, 'k'))
        .File("odd.bin", std::string(513, 'o'))
        .File("empty.log", "")
        .File("win\\dir\\x.log", "backslashes")
        .Add(prefixed)
        .LongNameFile(longName, "long")
        .LongNameFile(blockLongName, "block long")
        .Add(highBit)
        .Add(timeless);
    const std::vector<Expected> expected = {
        {L"dir/", "", false, set},
        {L"dir/a.log", "alpha", true, set},
        {L"old.log", "nul type", true, set},
        {L"link", "", false, set},
        {L"hard", "", false, set},
        {L"PaxHeader", "30 path=some/other/name.log\n", false, set},
        {L"block.bin", std::string(512, 'k'), true, set},
        {L"odd.bin", std::string(513, 'o'), true, set},
        {L"empty.log", "", true, set},
        {L"win/dir/x.log", "backslashes", true, set},
        {L"var/log/service/app.log", "prefixed", true, set},
        {utf8_to_wstring(longName), "long", true, set},
        {utf8_to_wstring(blockLongName), "block long", true, set},
        {L"\u00e9t\u00e9.log", "signed sum", true, set},
        {L"timeless.log", "t", true, kEpoch},
    };

    // Once reading every member whole, once reading only a little of each, so that stepping on
    // skips the rest of the data.
    for (bool partial : {false, true}) {
        std::istringstream input(writer.Finish());
        TarArchive archive(&input);
        for (const Expected& e : expected) {
            ASSERT_TRUE(archive.GoToNextFile()) << wstring_to_utf8(e.name);
            EXPECT_EQ(archive.GetFileName(), e.name);
            EXPECT_EQ(archive.GetFileSize(), static_cast<int64_t>(e.data.size())) << wstring_to_utf8(e.name);
            EXPECT_EQ(archive.IsRegularFile(), e.regular) << wstring_to_utf8(e.name);
            EXPECT_EQ(archive.GetModificationTime(), e.time) << wstring_to_utf8(e.name);
            if (!partial) {
                EXPECT_EQ(ReadMember(archive), e.data) << wstring_to_utf8(e.name);
            } else {
                char head[3] = {};
                archive.SeekInFile(archive.GetFileSize() / 2, std::ios_base::beg);
                archive.ReadFromFile(head, sizeof head);
            }
        }
        EXPECT_FALSE(archive.GoToNextFile());
        EXPECT_FALSE(archive.GoToNextFile());
    }
}

TEST(TarArchiveTest, RandomSeeksAndReadsInAMemberGiveItsBytes) {
    const std::string plain = testarchive::MixedBytes(300001);
    std::istringstream input(TarWriter().File("first.log", "x").File("data.bin", plain).Finish());
    TarArchive archive(&input);
    ASSERT_TRUE(archive.GoToNextFile());
    ASSERT_TRUE(archive.GoToNextFile());
    const int64_t size = static_cast<int64_t>(plain.size());

    std::mt19937 random(7);
    int64_t position = 0;
    std::string buffer;
    for (int step = 0; step < 300; ++step) {
        const int kind = static_cast<int>(random() % 4);
        const int64_t target = static_cast<int64_t>(random() % (size + 1));
        if (kind == 0) {
            EXPECT_EQ(archive.SeekInFile(target, std::ios_base::beg), target);
        } else if (kind == 1) {
            EXPECT_EQ(archive.SeekInFile(target - position, std::ios_base::cur), target);
        } else if (kind == 2) {
            EXPECT_EQ(archive.SeekInFile(target - size, std::ios_base::end), target);
        }
        if (kind != 3) position = target;
        const uint32_t count = static_cast<uint32_t>(random() % 70000);
        buffer.assign(count, '\0');
        const uint32_t got = archive.ReadFromFile(buffer.data(), count);
        ASSERT_EQ(got, std::min<int64_t>(count, size - position)) << "step " << step;
        ASSERT_EQ(buffer.compare(0, got, plain, static_cast<size_t>(position), got), 0) << "step " << step;
        position += got;
    }
    EXPECT_FALSE(archive.GoToNextFile());
}

TEST(TarArchiveTest, SeeksStayWithinTheMember) {
    std::istringstream input(TarWriter().File("a.log", "0123456789").Finish());
    TarArchive archive(&input);
    ASSERT_TRUE(archive.GoToNextFile());
    EXPECT_EQ(archive.SeekInFile(0, std::ios_base::end), 10);
    char byte;
    EXPECT_EQ(archive.ReadFromFile(&byte, 1), 0u);
    const std::string tail = ". Offset result in outside of file boundaries.";
    EXPECT_EQ(ErrorOf([&] { archive.SeekInFile(11, std::ios_base::beg); }),
              "Cannot seek to given position: offset 11 relative to std::ios_base::beg" + tail);
    EXPECT_EQ(ErrorOf([&] { archive.SeekInFile(-11, std::ios_base::cur); }),
              "Cannot seek to given position: offset -11 relative to std::ios_base::cur" + tail);
    EXPECT_EQ(ErrorOf([&] { archive.SeekInFile(INT64_MIN, std::ios_base::end); }),
              "Cannot seek to given position: offset -9223372036854775808 relative to std::ios_base::end" + tail);
    archive.SeekInFile(-3, std::ios_base::end);
    EXPECT_EQ(ReadMember(archive), "789");
}

TEST(TarArchiveTest, MemberOperationsNeedACurrentMember) {
    const std::vector<std::pair<std::string, std::function<void(TarArchive&)>>> operations = {
        {"GetFileName", [](TarArchive& a) { a.GetFileName(); }},
        {"GetFileSize", [](TarArchive& a) { a.GetFileSize(); }},
        {"GetModificationTime", [](TarArchive& a) { a.GetModificationTime(); }},
        {"IsRegularFile", [](TarArchive& a) { a.IsRegularFile(); }},
        {"ReadFromFile",
         [](TarArchive& a) {
             char c;
             a.ReadFromFile(&c, 1);
         }},
        {"SeekInFile", [](TarArchive& a) { a.SeekInFile(0, std::ios_base::beg); }},
    };
    for (const auto& entry : operations) {
        const auto& operation = entry.second;
        const std::string expected =
            "No file data was loaded. Call GoToNextFile() before calling " + entry.first + "().";
        std::istringstream input(TarWriter().File("a.log", "a").Finish());
        TarArchive archive(&input);
        EXPECT_EQ(ErrorOf([&] { operation(archive); }), expected) << "before the first member";
        ASSERT_TRUE(archive.GoToNextFile());
        ASSERT_FALSE(archive.GoToNextFile());
        EXPECT_EQ(ErrorOf([&] { operation(archive); }), expected) << "after the end";
    }
}

TEST(TarArchiveTest, EndsAtTheFirstZeroBlock) {
    const std::string afterEnd = TarWriter().File("hidden.log", "h").Finish();
    struct Case {
        const char* what;
        std::string bytes;
        size_t members;
    };
    const Case cases[] = {
        {"a single zero block", std::string(512, '\0'), 0},
        {"one zero block then more members", TarWriter().File("a.log", "a").Finish(1) + afterEnd, 1},
        {"a long-name record followed by the end", TarWriter().Add(Entry("././@LongLink", "name", 'L')).Finish(1), 0},
    };
    for (const Case& c : cases) {
        std::istringstream input(c.bytes);
        TarArchive archive(&input);
        size_t members = 0;
        while (archive.GoToNextFile()) ++members;
        EXPECT_EQ(members, c.members) << c.what;
    }
}

TEST(TarArchiveTest, DamagedHeadersAreErrors) {
    Entry badChecksum = Entry("bad.log", "x");
    badChecksum.badChecksum = true;
    Entry hugeLongName = Entry("././@LongLink", "short", 'L');
    hugeLongName.rawSizeField = "77777777777";
    Entry tooLongName = Entry("././@LongLink", "", 'L');
    tooLongName.sizeField = TarArchive::kMaxLongNameSize + 1;
    const std::string longNameRecord = TarWriter().Add(Entry("././@LongLink", std::string(3000, 'n'), 'L')).Bytes();

    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"no end block", TarWriter().File("a.log", "a").Bytes(), "Failed to read header of next file in tar archive."},
        {"a short header", TarWriter().File("a.log", "a").Bytes() + std::string(300, 'x'),
         "Failed to read header of next file in tar archive."},
        {"a bad checksum", TarWriter().File("a.log", "a").Add(badChecksum).Finish(),
         "Corrupted data in tar archive: header checksum does not match."},
        {"garbage", TarWriter().File("a.log", "a").Raw(std::string(1024, 'g')).Bytes(),
         "Corrupted data in tar archive: header checksum does not match."},
        {"a long-name record of 64 GiB", TarWriter().File("a.log", "a").Add(hugeLongName).Finish(),
         "Corrupted data in tar archive: long file name of 8589934591 bytes."},
        {"a long-name record just over the limit", TarWriter().File("a.log", "a").Add(tooLongName).Finish(),
         "Corrupted data in tar archive: long file name of 65537 bytes."},
        {"a cut long-name record", TarWriter().File("a.log", "a").Raw(longNameRecord.substr(0, 2000)).Bytes(),
         "Failed to read header of next file in tar archive."},
        {"a long-name record without its member",
         TarWriter().File("a.log", "a").Raw(longNameRecord).Raw(std::string(100, '\0')).Bytes(),
         "Failed to read header of next file in tar archive."},
    };
    for (const Case& c : cases) {
        std::istringstream input(c.bytes);
        TarArchive archive(&input);
        ASSERT_TRUE(archive.GoToNextFile()) << c.what;
        EXPECT_EQ(archive.GetFileName(), L"a.log") << c.what;
        EXPECT_EQ(ErrorOf([&] { archive.GoToNextFile(); }), c.error) << c.what;
    }
}

// An archive cut inside a member: the member gives the bytes that are there and then ends; only
// the step to the next member fails, as the input stays at its end. Both on a stream and on disk.
TEST(TarArchiveTest, DataThatEndsBeforeTheMemberGivesWhatIsThereAndTheNextStepFails) {
    const std::string data = testarchive::LogText(5120);  // whole blocks: no padding after it
    Entry huge = Entry("big.log", data);
    huge.sizeField = int64_t(10) << 30;  // 10 GiB declared, 5120 bytes present
    const std::string cut = TarWriter().File("big.log", data).File("next.log", "n").Bytes().substr(0, 512 + 3000);
    struct Case {
        const char* what;
        std::string bytes;
        int64_t size;
        std::string present;
    };
    const Case cases[] = {
        {"a member cut in its data", cut, 5120, data.substr(0, 3000)},
        {"a header declaring more than there is", TarWriter().Add(huge).Bytes(), int64_t(10) << 30, data},
    };
    TempTree tree;
    for (const Case& c : cases) {
        for (const uint32_t chunk : {65536u, 1000u}) {
            SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
            std::istringstream input(c.bytes);
            const auto path = tree.Write("cut.tar", c.bytes);
            TarArchive onStream(&input);
            TarArchive onDisk(PathToWString(path));
            const std::pair<TarArchive*, std::string> archives[] = {
                {&onStream, "tar archive"}, {&onDisk, "\"" + path.string() + "\" tar archive file"}};
            for (const auto& [archive, description] : archives) {
                ASSERT_TRUE(archive->GoToNextFile());
                EXPECT_EQ(archive->GetFileSize(), c.size);
                EXPECT_EQ(ReadMember(*archive, chunk), c.present);
                char byte;
                EXPECT_EQ(archive->ReadFromFile(&byte, 1), 0u);
                EXPECT_EQ(ErrorOf([&] { archive->GoToNextFile(); }),
                          "Error when trying to seek to the next file in " + description + ".");
            }
        }
    }
    // Stepping over such a member unread: a string stream refuses the seek beyond its end.
    std::istringstream input(TarWriter().Add(huge).Bytes());
    TarArchive archive(&input);
    ASSERT_TRUE(archive.GoToNextFile());
    EXPECT_EQ(ErrorOf([&] { archive.GoToNextFile(); }), "Error when trying to seek to the next file in tar archive.");
}

TEST(TarArchiveTest, AFailingInputIsReported) {
    const std::string bytes = TarWriter().File("a.bin", testarchive::MixedBytes(100000)).Finish();
    testarchive::BreakingSource source(bytes, 50000);
    std::istream input(&source);
    TarArchive archive(&input);
    ASSERT_TRUE(archive.GoToNextFile());
    EXPECT_EQ(ErrorOf([&] { ReadMember(archive, 65536); }), "Error when trying to read from tar archive.");
}

TEST(TarArchiveTest, ReadsAFileOnDiskAndNamesItInMessages) {
    TempTree tree;
    const auto path = tree.Write("bundle.tar", TarWriter().File("a.log", "alpha").File("b.log", "beta").Bytes());
    TarArchive archive(PathToWString(path));
    ASSERT_TRUE(archive.GoToNextFile());
    ASSERT_TRUE(archive.GoToNextFile());
    EXPECT_EQ(ReadMember(archive), "beta");
    EXPECT_EQ(ErrorOf([&] { archive.GoToNextFile(); }),
              "Failed to read header of next file in \"" + path.string() + "\" tar archive file.");
    EXPECT_THROW(TarArchive(PathToWString(tree / "missing.tar")), std::exception);
}

}  // namespace
