#include "importer/GzipSourceReader.h"
#include "importer/SourceReaderManager.h"
#include "importer/TarSourceReader.h"

#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "tests/support/ArchiveBuilders.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tests/support/TestStreams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using testarchive::Gzip;
using testarchive::GzipOptions;
using testarchive::TarWriter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

GzipOptions Named(const char* name, uint32_t time = 0) {
    GzipOptions options;
    options.name = name;
    options.time = time;
    return options;
}

std::string ReadText(std::wistream& stream) { return wstring_to_utf8(ReadWideStream(stream)); }

struct Found {
    std::string name;  // relative to the source
    std::string text;
    boost::posix_time::ptime time;

    bool operator==(const Found& other) const { return name == other.name && text == other.text && time == other.time; }
    friend std::ostream& operator<<(std::ostream& out, const Found& found) {
        return out << "{" << found.name << ", " << found.text << ", " << boost::posix_time::to_simple_string(found.time)
                   << "}";
    }
};

class ArchiveSourceReaderTest : public ::testing::Test {
protected:
    std::wstring Path(const std::string& relative) const { return PathToWString(_tree / relative); }

    // Every file of the source, read through its text stream as the importer reads it.
    std::vector<Found> Walk(const std::string& relative) const {
        const std::wstring root = Path(relative);
        std::unique_ptr<SourceReaderInterface> reader = SourceReaderManager::CreateReader(root);
        if (!reader) throw std::runtime_error("no reader");
        std::vector<Found> found;
        while (SourceReaderInterface::FileInterface* file = reader->GetNextFile()) {
            std::wistream* text = file->OpenTextStream(L"UTF-8");
            const std::wstring name = file->GetFileName();
            EXPECT_EQ(name.compare(0, root.size(), root), 0) << wstring_to_utf8(name);
            found.push_back({wstring_to_utf8(name.substr(root.size() + 1)), text ? ReadText(*text) : "<no stream>",
                             file->GetModificationTime()});
        }
        EXPECT_EQ(reader->GetNextFile(), nullptr);
        return found;
    }

    fs::path WriteWithTime(const std::string& relative, const std::string& bytes, std::time_t time) const {
        const fs::path path = _tree.Write(relative, bytes);
        fs::last_write_time(path, time);
        return path;
    }

    TempTree _tree;
    LogCapture _log;
    ConsoleCapture _console;
};

boost::posix_time::ptime At(std::time_t seconds) { return boost::posix_time::from_time_t(seconds); }

TEST_F(ArchiveSourceReaderTest, EveryLogInNestedArchivesIsFoundAndNamedByTheChainOfItsArchives) {
    const std::time_t t = 1500000000;
    const std::string innerTar = TarWriter().File("b.log", "B").Finish();
    const std::string outerTar = TarWriter()
                                     .Add({"dir/", "", '5'})
                                     .File("dir/a.log", "A")
                                     .File("inner.tar", innerTar)
                                     .File("logs/c.log.gz", Gzip("C"))
                                     .File("d.log.gz", Gzip("D", Named("renamed.log")))
                                     .File("empty.log", "")
                                     .Add({"link", "", '2'})
                                     .File("win\\e.log", "E")
                                     .Finish();
    WriteWithTime("bundle/x.tgz", Gzip(outerTar), t);
    WriteWithTime("bundle/y.tar.gz", Gzip(TarWriter().File("f.log", "F").Finish()), t);
    WriteWithTime("bundle/z.tar", TarWriter().File("g.tgz", Gzip(TarWriter().File("g.log", "G").Finish())).Finish(), t);
    WriteWithTime("bundle/plain.log", "P", t);
    WriteWithTime("bundle/app.log.gz", Gzip("H", Named("app.log")), t);
    WriteWithTime("bundle/sub/logs.gz", Gzip("I"), t);

    const auto m = At(1600000000);  // the members' stored time
    EXPECT_THAT(
        Walk("bundle"),
        ElementsAre(Found{"app.log.gz/app.log", "H", At(t)}, Found{"plain.log", "P", At(t)},
                    Found{"x.tgz/x.tar/dir/a.log", "A", m}, Found{"x.tgz/x.tar/inner.tar/b.log", "B", m},
                    Found{"x.tgz/x.tar/logs/c.log.gz/c.log", "C", m}, Found{"x.tgz/x.tar/d.log.gz/renamed.log", "D", m},
                    Found{"x.tgz/x.tar/win/e.log", "E", m}, Found{"y.tar.gz/y.tar/f.log", "F", m},
                    Found{"z.tar/g.tgz/g.tar/g.log", "G", m}, Found{"sub/logs.gz/logs", "I", At(t)}));
    const std::string skipped =
        "Skipping zero-length file \"" + wstring_to_utf8(Path("bundle/x.tgz/x.tar/empty.log")) + "\".";
    EXPECT_THAT(_log.Messages(Logger::Trace), ElementsAre(skipped));
    EXPECT_EQ(_console.Text(), skipped + "\n");
}

TEST_F(ArchiveSourceReaderTest, AnArchiveNamedAsTheSourceIsReadFromItsPath) {
    const std::time_t t = 1500000000;
    WriteWithTime("bundle.TGZ", Gzip(TarWriter().File("a.log", "A").Finish()), t);
    WriteWithTime("x.tar", TarWriter().File("dir\\b.log", "B", 0).Finish(), t);
    WriteWithTime("app.log.gz", Gzip("C"), t);
    WriteWithTime("stamped.gz", Gzip("D", Named(nullptr, 1400000000)), t);

    EXPECT_THAT(Walk("bundle.TGZ"), ElementsAre(Found{"bundle.tar/a.log", "A", At(1600000000)}));
    EXPECT_THAT(Walk("x.tar"), ElementsAre(Found{"dir/b.log", "B", At(t)}));
    EXPECT_THAT(Walk("app.log.gz"), ElementsAre(Found{"app.log", "C", At(t)}));
    EXPECT_THAT(Walk("stamped.gz"), ElementsAre(Found{"stamped", "D", At(1400000000)}));
}

TEST_F(ArchiveSourceReaderTest, MemberTimesOfZeroTakeTheTimeOfTheArchiveThatHoldsThem) {
    const std::time_t t = 1500000000;
    const std::string tar = TarWriter()
                                .File("zero.log", "1", 0)
                                .File("set.log", "2", 1300000000)
                                .File("stamped.gz", Gzip("3"), 1200000000)
                                .File("chained.gz", Gzip("4"), 0)
                                .Finish();
    WriteWithTime("b/t.tgz", Gzip(tar), t);
    EXPECT_THAT(Walk("b"), ElementsAre(Found{"t.tgz/t.tar/zero.log", "1", At(t)},
                                       Found{"t.tgz/t.tar/set.log", "2", At(1300000000)},
                                       Found{"t.tgz/t.tar/stamped.gz/stamped", "3", At(1200000000)},
                                       Found{"t.tgz/t.tar/chained.gz/chained", "4", At(t)}));
}

TEST_F(ArchiveSourceReaderTest, EmptyGzipMembersAreSkippedWithTheZeroLengthMessage) {
    _tree.Write("b/empty.log.gz", Gzip(""));
    _tree.Write("b/empty.tgz", Gzip(""));
    _tree.Write("b/next.log", "N");
    EXPECT_THAT(Walk("b"), ElementsAre(Found{"next.log", "N", At(fs::last_write_time(_tree / "b/next.log"))}));
    EXPECT_THAT(_log.Messages(Logger::Trace),
                ElementsAre("Skipping zero-length file \"" + wstring_to_utf8(Path("b/empty.log.gz/empty.log")) + "\".",
                            "Skipping zero-length file \"" + wstring_to_utf8(Path("b/empty.tgz/empty.tar")) + "\"."));
}

TEST_F(ArchiveSourceReaderTest, ArchivesThatCannotBeOpenedAreReportedAndTheWalkGoesOn) {
    _tree.Write("b/a.gz", testarchive::ZlibCompress("not gzip"));
    _tree.Write("b/b.tar", "hello");
    _tree.Write("b/c.tgz", Gzip("x", Named("inner.tar")));
    _tree.Write("b/d.log", "D");
    EXPECT_THAT(Walk("b"), ElementsAre(Found{"d.log", "D", At(fs::last_write_time(_tree / "b/d.log"))}));
    const std::vector<std::string> expected = {
        "Error: Failed to read data from \"" + wstring_to_utf8(Path("b/a.gz")) +
            "\": Error when decompressing data from archive file. Zlib error code: -3",
        "Error: Failed to read data from \"" + wstring_to_utf8(Path("b/b.tar")) +
            "\": Failed to read header of next file in tar archive.",
        "Error: Failed to read data from \"" + wstring_to_utf8(Path("b/c.tgz/inner.tar")) +
            "\": Failed to read header of next file in tar archive.",
    };
    EXPECT_EQ(_log.Messages(Logger::Error), expected);
    EXPECT_EQ(_console.Text(), expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n");

    // The same damage in the source itself is thrown to the caller.
    EXPECT_EQ(ErrorOf([&] { SourceReaderManager::CreateReader(Path("b/a.gz")); }),
              "Failed to read data from \"" + wstring_to_utf8(Path("b/a.gz")) +
                  "\": Error when decompressing data from archive file. Zlib error code: -3");
}

TEST_F(ArchiveSourceReaderTest, ATarArchiveEndsAtDamageAfterHandingOutTheMembersBeforeIt) {
    TarWriter::Entry bad{"bad.log", "x"};
    bad.badChecksum = true;
    struct Case {
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {TarWriter().File("a.log", "A").Bytes(), "Failed to read header of next file in \"<path>\" tar archive file."},
        {TarWriter().File("a.log", "A").Add(bad).File("c.log", "C").Finish(),
         "Corrupted data in \"<path>\" tar archive file: header checksum does not match."},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const std::string path = _tree.Write("damaged.tar", c.bytes).string();
        EXPECT_THAT(Walk("damaged.tar"), ElementsAre(Found{"a.log", "A", At(1600000000)}));
        std::string error = c.error;
        error.replace(error.find("<path>"), 6, path);
        EXPECT_THAT(log.Messages(Logger::Error), ElementsAre("Corrupted tar archive. Error: " + error));
    }
}

// A tar archive cut inside a member (on disk, or inside a sound gzip stream): the member's text
// stream gives every byte that is there and ends; the walk then ends at the missing header.
TEST_F(ArchiveSourceReaderTest, ATarArchiveCutInsideAMemberGivesItsTextAndThenEnds) {
    const std::string text = testarchive::LogText(300000);
    const std::string whole = TarWriter().File("first.log", "F").File("big.log", text).File("last.log", "L").Finish();
    const size_t cutAt = whole.find(text) + 200050;            // inside a line, in the seventh 32 KiB chunk
    TarWriter::Entry huge{"big.log", text.substr(0, 102400)};  // whole blocks: no padding after it
    huge.sizeField = int64_t(10) << 30;                        // 10 GiB declared
    const std::string declaredHuge = TarWriter().File("first.log", "F").Add(huge).Bytes();
    const std::string seekError = "Corrupted tar archive. Error: Error when trying to seek to the next file in ";
    struct Case {
        std::string source;
        std::string bytes;
        std::string member;  // big.log's name relative to the source
        std::string present;
        std::string error;  // "<path>" stands for the source's path
    };
    const Case cases[] = {
        {"cut.tar", whole.substr(0, cutAt), "big.log", text.substr(0, 200050),
         seekError + "\"<path>\" tar archive file."},
        {"huge.tar", declaredHuge, "big.log", text.substr(0, 102400), seekError + "\"<path>\" tar archive file."},
        {"cut.tgz", Gzip(whole.substr(0, cutAt)), "cut.tar/big.log", text.substr(0, 200050),
         seekError + "tar archive."},
        {"huge.tgz", Gzip(declaredHuge), "huge.tar/big.log", text.substr(0, 102400), seekError + "tar archive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        _log.Clear();
        const std::string path = _tree.Write(c.source, c.bytes).string();
        const std::string prefix = c.member == "big.log" ? "" : c.member.substr(0, c.member.find('/') + 1);
        EXPECT_THAT(Walk(c.source), ElementsAre(Found{prefix + "first.log", "F", At(1600000000)},
                                                Found{c.member, c.present, At(1600000000)}));
        std::string error = c.error;
        if (error.find("<path>") != std::string::npos) error.replace(error.find("<path>"), 6, path);
        EXPECT_THAT(_log.Messages(Logger::Error), ElementsAre(error));
    }
}

TEST_F(ArchiveSourceReaderTest, DamagedCompressedDataFailsTheTextStreamInsteadOfShorteningIt) {
    const std::string text = testarchive::LogText(400000);
    const std::string gzip = Gzip(text + testarchive::MixedBytes(100000));
    std::string corrupt = gzip;
    for (size_t i = gzip.size() / 2; i < gzip.size() / 2 + 100; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
    const std::string tgz = Gzip(TarWriter().File("first.log", "F").File("big.log", text).Finish());

    struct Case {
        const char* source;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"cut.log.gz", gzip.substr(0, gzip.size() / 2), "Unexpected end of file: file data is corrupted"},
        {"corrupt.log.gz", corrupt, "Error when decompressing data from archive file. Zlib error code: -3"},
        {"cut.tgz", tgz.substr(0, tgz.size() / 2), "Error when trying to read from tar archive."},
        // Damage in a later member of a multi-member file, after sound data.
        {"cut-second.log.gz", Gzip(text) + gzip.substr(0, gzip.size() / 2),
         "Unexpected end of file: file data is corrupted"},
        {"corrupt-second.log.gz", Gzip(text) + corrupt,
         "Error when decompressing data from archive file. Zlib error code: -3"},
    };
    for (const Case& c : cases) {
        _tree.Write(c.source, c.bytes);
        std::unique_ptr<SourceReaderInterface> reader = SourceReaderManager::CreateReader(Path(c.source));
        SourceReaderInterface::FileInterface* file = reader->GetNextFile();
        if (file->GetFileName().find(L"first.log") != std::wstring::npos) file = reader->GetNextFile();
        ASSERT_NE(file, nullptr) << c.source;
        std::wistream* stream = file->OpenTextStream(L"UTF-8");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ErrorOf([&] { ReadText(*stream); }), c.error) << c.source;
        EXPECT_TRUE(stream->bad()) << c.source;
    }
}

// Reads through the file's byte stream at random places and compares with the plain bytes.
void CheckRandomAccess(SourceReaderInterface::FileInterface& file, const std::string& plain, unsigned seed) {
    std::istream* stream = file.OpenByteStream();
    ASSERT_NE(stream, nullptr);
    const int64_t size = static_cast<int64_t>(plain.size());
    std::mt19937 random(seed);
    std::string buffer;
    for (int step = 0; step < 60; ++step) {
        const int64_t target = static_cast<int64_t>(random() % (size + 1));
        switch (random() % 3) {
        case 0:
            stream->seekg(target, std::ios_base::beg);
            break;
        case 1:
            stream->seekg(target - static_cast<std::streamoff>(stream->tellg()), std::ios_base::cur);
            break;
        default:
            stream->seekg(target - size, std::ios_base::end);
            break;
        }
        ASSERT_EQ(stream->tellg(), target) << "step " << step;
        const size_t count = random() % 100000;
        buffer.assign(count, '\0');
        stream->read(buffer.data(), static_cast<std::streamsize>(count));
        const size_t got = static_cast<size_t>(stream->gcount());
        ASSERT_EQ(got, std::min<size_t>(count, plain.size() - static_cast<size_t>(target))) << "step " << step;
        ASSERT_EQ(buffer.compare(0, got, plain, static_cast<size_t>(target), got), 0) << "step " << step;
        stream->clear();
    }
    // A new stream starts at the member's first byte again.
    std::istream* again = file.OpenByteStream();
    char head[16] = {};
    again->read(head, sizeof head);
    EXPECT_EQ(std::string(head, sizeof head), plain.substr(0, sizeof head));
}

TEST_F(ArchiveSourceReaderTest, MemberByteStreamsSeekAndReadLikeThePlainBytes) {
    const std::string plain = testarchive::LogText(150000) + testarchive::MixedBytes(150000);
    _tree.Write("data.bin.gz", Gzip(plain));
    _tree.Write("data.tgz", Gzip(TarWriter().File("before.bin", "b").File("data.bin", plain).Finish()));
    _tree.Write("nested.tar.gz", Gzip(TarWriter().File("data.bin.gz", Gzip(plain)).Finish()));

    for (const char* source : {"data.bin.gz", "data.tgz", "nested.tar.gz"}) {
        SCOPED_TRACE(source);
        std::unique_ptr<SourceReaderInterface> reader = SourceReaderManager::CreateReader(Path(source));
        SourceReaderInterface::FileInterface* file = reader->GetNextFile();
        if (file->GetFileName().find(L"before.bin") != std::wstring::npos) file = reader->GetNextFile();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetFileSize(), plain.size());
        CheckRandomAccess(*file, plain, 3);
    }
}

TEST_F(ArchiveSourceReaderTest, AMemberTextStreamKnowsItsBytePositionAndSeeksBack) {
    const std::string text = testarchive::LogText(200000);
    _tree.Write("x.tgz", Gzip(TarWriter().File("app.log", text).Finish()));
    _tree.Write("app.log.gz", Gzip(text));
    for (const char* source : {"x.tgz", "app.log.gz"}) {
        SCOPED_TRACE(source);
        std::unique_ptr<SourceReaderInterface> reader = SourceReaderManager::CreateReader(Path(source));
        SourceReaderInterface::FileInterface* file = reader->GetNextFile();
        ASSERT_NE(file, nullptr);
        std::wistream* stream = file->OpenTextStream(L"UTF-8");
        EXPECT_EQ(ReadText(*stream), text);
        stream->clear();
        EXPECT_EQ(stream->tellg(), static_cast<std::streamoff>(text.size()));
        EXPECT_EQ(stream->rdbuf()->pubseekpos(1234, std::ios_base::in), 1234);
        EXPECT_EQ(ReadText(*stream), text.substr(1234));
    }
}

TEST_F(ArchiveSourceReaderTest, ArchivesNestedDeeperThanTheLimitAreSkipped) {
    // top.gz holds l<levels-1>.gz, which holds ... l1.gz, which holds app.log: `levels` gzip files.
    auto chain = [](int levels) {
        std::string bytes = Gzip("deep\n", Named("app.log"));
        std::vector<std::string> names;
        for (int level = 1; level < levels; ++level) {
            names.push_back("l" + std::to_string(level) + ".gz");
            bytes = Gzip(bytes, Named(names.back().c_str()));
        }
        return bytes;
    };
    const std::time_t t = 1500000000;
    WriteWithTime("ok/top.gz", chain(16), t);
    WriteWithTime("deep/top.gz", chain(17), t);

    ASSERT_EQ(Walk("ok").size(), 1u);
    std::string name = "top.gz";
    for (int level = 15; level >= 1; --level) name += "/l" + std::to_string(level) + ".gz";
    EXPECT_EQ(Walk("ok")[0], (Found{name + "/app.log", "deep\n", At(t)}));
    EXPECT_THAT(_log.Messages(Logger::Error), ElementsAre());

    EXPECT_THAT(Walk("deep"), ElementsAre());
    std::string skipped = wstring_to_utf8(Path("deep/top.gz"));
    for (int level = 16; level >= 1; --level) skipped += "/l" + std::to_string(level) + ".gz";
    EXPECT_THAT(_log.Messages(Logger::Error),
                ElementsAre("Skipping archive \"" + skipped + "\": nested deeper than 16 archives."));
    EXPECT_THAT(_console.Text(), HasSubstr("nested deeper than 16 archives."));
}

}  // namespace
