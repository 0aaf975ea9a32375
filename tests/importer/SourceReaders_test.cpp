#include "importer/DirectorySourceReader.h"
#include "importer/FileSourceReader.h"

#include "common/utils/PathUtils.h"
#include "tests/importer/FakeArchiveReader.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tests/support/TestStreams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/conversion.hpp>

#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::wstring ReadAll(std::wistream& stream) { return ReadWideStream(stream, 256); }

std::string ReadAll(std::istream& stream) {
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class SourceReaderTest : public ::testing::Test {
protected:
    void TearDown() override { FakeArchiveReader::UnregisterAll(); }

    std::wstring Name(const std::string& relative) const { return PathToWString(_tree / relative); }

    // The names a reader hands out, with the text of each file.
    static std::vector<std::pair<std::wstring, std::wstring>> Drain(SourceReaderInterface& reader) {
        std::vector<std::pair<std::wstring, std::wstring>> files;
        while (SourceReaderInterface::FileInterface* file = reader.GetNextFile()) {
            std::wistream* text = file->OpenTextStream(L"UTF-8");
            files.emplace_back(file->GetFileName(), text ? ReadAll(*text) : L"<no stream>");
        }
        EXPECT_EQ(reader.GetNextFile(), nullptr);
        return files;
    }

    TempTree _tree;
};

using Files = std::vector<std::pair<std::wstring, std::wstring>>;

TEST_F(SourceReaderTest, DirectoryReaderHandsOutNonEmptyFilesWithTheirFacts) {
    _tree.Write("b/2.txt", "second file");
    _tree.Write("a.log", "hello");
    _tree.Write("empty.log", "");
    _tree.Write("b/empty.zip", "");  // an empty archive is never opened
    const std::time_t stamp = 1600000000;
    fs::last_write_time(_tree / "a.log", stamp);
    LogCapture log;
    ConsoleCapture console;

    DirectorySourceReader reader(PathToWString(_tree.Root()));
    EXPECT_EQ(reader.GetName(), PathToWString(_tree.Root()));
    EXPECT_EQ(reader.GetModificationTime(), boost::posix_time::from_time_t(fs::last_write_time(_tree.Root())));
    SourceReaderInterface::FileInterface* file = reader.GetNextFile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFileName(), Name("a.log"));
    EXPECT_EQ(file->GetFileSize(), 5u);
    EXPECT_EQ(file->GetModificationTime(), boost::posix_time::from_time_t(stamp));
    const boost::posix_time::ptime later = boost::posix_time::from_time_t(stamp + 60);
    file->SetModificationTime(later);
    EXPECT_EQ(file->GetModificationTime(), later);

    EXPECT_THAT(Drain(reader), ElementsAre(Files::value_type(Name("b/2.txt"), L"second file")));
    const std::string emptyLog = "Skipping zero-length file \"" + (_tree / "empty.log").native() + "\".";
    const std::string emptyZip = "Skipping zero-length file \"" + (_tree / "b/empty.zip").native() + "\".";
    EXPECT_THAT(log.Messages(Logger::Trace), ElementsAre(emptyLog, emptyZip));
    EXPECT_EQ(log.Messages().size(), 2u);
    EXPECT_EQ(console.Text(), emptyLog + "\n" + emptyZip + "\n");
}

TEST_F(SourceReaderTest, DirectoryReaderReadsArchivesThroughNestedReadersInTheirPlace) {
    FakeArchiveReader::Register(L".zip");
    _tree.Write("a.log", "first");
    _tree.Write("b.ZIP", "one.log=inside one\ntwo.log=inside two\n");
    _tree.Write("c.log", "last");
    const std::time_t stamp = 1500000000;
    fs::last_write_time(_tree / "b.ZIP", stamp);

    DirectorySourceReader reader(PathToWString(_tree.Root()));
    ASSERT_NE(reader.GetNextFile(), nullptr);
    SourceReaderInterface::FileInterface* nested = reader.GetNextFile();
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->GetFileName(), Name("b.ZIP") + L"/one.log");
    EXPECT_EQ(nested->GetModificationTime(), boost::posix_time::from_time_t(stamp));
    EXPECT_THAT(Drain(reader), ElementsAre(Files::value_type(Name("b.ZIP") + L"/two.log", L"inside two"),
                                           Files::value_type(Name("c.log"), L"last")));
}

TEST_F(SourceReaderTest, DirectoryReaderDestroyedInsideANestedArchiveTearsDownCleanly) {
    FakeArchiveReader::Register(L".tar");
    _tree.Write("x.tar", "one.log=1\ntwo.log=2\n");
    auto reader = std::make_unique<DirectorySourceReader>(PathToWString(_tree.Root()));
    SourceReaderInterface::FileInterface* file = reader->GetNextFile();
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->OpenTextStream(L"UTF-8"), nullptr);
    reader.reset();
}

TEST_F(SourceReaderTest, ArchivesThatCannotBeOpenedOrHoldNothingAreSkipped) {
    _tree.Write("a.zip", "one.log=unread\n");  // not zip data
    _tree.Write("b.gz", "BAD data\n");         // the reader refuses it
    _tree.Write("c.gz", "no members\n");       // opens, holds nothing
    _tree.Write("d.log", "kept");
    FakeArchiveReader::Register(L".gz");
    LogCapture log;
    ConsoleCapture console;

    DirectorySourceReader reader(PathToWString(_tree.Root()));
    EXPECT_THAT(Drain(reader), ElementsAre(Files::value_type(Name("d.log"), L"kept")));

    const std::string zip =
        "Error: Failed to read data from \"" + (_tree / "a.zip").native() + "\": Cannot open zip file on given stream.";
    const std::string gz = "Error: Failed to read data from \"" + (_tree / "b.gz").native() + "\": not a fake archive";
    EXPECT_THAT(log.Messages(Logger::Error), ElementsAre(zip, gz));
    EXPECT_EQ(console.Text(), zip + "\n" + gz + "\n");
}

TEST_F(SourceReaderTest, TextStreamsReadToTheEndSeekBackAndReopen) {
    const std::string content =
        "\xEF\xBB\xBF"
        "first line\nsecond \xC3\xA9 line\n";
    _tree.Write("app.log", content);
    DirectorySourceReader reader(PathToWString(_tree.Root()));
    SourceReaderInterface::FileInterface* file = reader.GetNextFile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFileSize(), content.size());

    std::wistream* text = file->OpenTextStream(L"UTF-8");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ReadAll(*text), L"first line\nsecond \u00e9 line\n");
    text->clear();
    EXPECT_EQ(text->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in),
              static_cast<std::streamoff>(content.size()));
    EXPECT_EQ(text->rdbuf()->pubseekpos(14, std::ios_base::in), 14);
    EXPECT_EQ(ReadAll(*text), L"second \u00e9 line\n");

    // A second open starts afresh; so does the byte stream, which replaces the text stream.
    text = file->OpenTextStream(L"UTF-8");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ReadAll(*text), L"first line\nsecond \u00e9 line\n");
    std::istream* bytes = file->OpenByteStream();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(ReadAll(*bytes), content);
    text = file->OpenTextStream(L"UTF-16LE");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->get(), static_cast<std::wint_t>(0xBBEF));
}

TEST_F(SourceReaderTest, FilesWithNamesThatAreNotUtf8AndLongPathsOpen) {
    _tree.Write("bad\xFFname.log", "odd name");
    std::string deep;
    for (int i = 0; i < 5; ++i) deep += std::string(70, static_cast<char>('k' + i)) + "/";
    _tree.Write(deep + "deep.log", "deep down");

    DirectorySourceReader reader(PathToWString(_tree.Root()));
    const Files files = Drain(reader);
    ASSERT_EQ(files.size(), 2u);
    // The name drops the byte that is not UTF-8; the file still opened by its own bytes.
    EXPECT_EQ(files[0], Files::value_type(Name("badname.log"), L"odd name"));
    EXPECT_GT(files[1].first.size(), 260u);
    EXPECT_EQ(files[1], Files::value_type(Name(deep + "deep.log"), L"deep down"));
}

TEST_F(SourceReaderTest, AFileThatVanishedBeforeItWasOpenedThrowsTheSystemReason) {
    _tree.Write("gone.log", "soon gone");
    DirectorySourceReader reader(PathToWString(_tree.Root()));
    SourceReaderInterface::FileInterface* file = reader.GetNextFile();
    ASSERT_NE(file, nullptr);
    fs::remove(_tree / "gone.log");
    try {
        file->OpenTextStream(L"UTF-8");
        FAIL() << "no exception";
    } catch (const std::ios_base::failure& error) {
        EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
    }
    EXPECT_THROW(file->OpenByteStream(), std::ios_base::failure);
}

TEST_F(SourceReaderTest, DirectoryReaderRefusesWhatIsNoFolder) {
    const fs::path file = _tree.Write("file.log");
    EXPECT_THROW(DirectorySourceReader(PathToWString(_tree / "missing")), std::runtime_error);
    try {
        DirectorySourceReader reader(PathToWString(file));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), file.native() + " is not a directory.");
    }
}

TEST_F(SourceReaderTest, FileReaderHandsOutItsFileOnce) {
    const fs::path path = _tree.Write("logs/app.log", "only\n");
    FileSourceReader reader(PathToWString(path));
    EXPECT_EQ(reader.GetName(), PathToWString(path));
    SourceReaderInterface::FileInterface* file = reader.GetNextFile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFileName(), PathToWString(path));
    EXPECT_EQ(file->GetFileSize(), 5u);
    EXPECT_EQ(file->GetModificationTime(), boost::posix_time::from_time_t(fs::last_write_time(path)));
    std::wistream* text = file->OpenTextStream(L"");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ReadAll(*text), L"only\n");
    EXPECT_EQ(reader.GetNextFile(), nullptr);
    EXPECT_EQ(reader.GetNextFile(), nullptr);
}

TEST_F(SourceReaderTest, AnEmptySingleFileYieldsNothing) {
    const fs::path path = _tree.Write("empty.txt", "");
    LogCapture log;
    ConsoleCapture console;
    FileSourceReader reader(PathToWString(path));
    EXPECT_EQ(reader.GetNextFile(), nullptr);
    EXPECT_EQ(reader.GetNextFile(), nullptr);
    const std::string message = "Skipping zero-length file \"" + path.native() + "\".";
    EXPECT_THAT(log.Messages(Logger::Trace), ElementsAre(message));
    EXPECT_EQ(console.Text(), message + "\n");
}

TEST_F(SourceReaderTest, ASingleFileThatCannotBeReadIsReportedAndTriedAgainLater) {
    const fs::path path = _tree.Write("app.log", "x");
    FileSourceReader reader(PathToWString(path));
    fs::remove(path);
    LogCapture log;
    EXPECT_EQ(reader.GetNextFile(), nullptr);
    const std::vector<std::string> errors = log.Messages(Logger::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("Failed to create reader for \"" + path.native() + "\" : "));
    EXPECT_THAT(errors[0], HasSubstr("No such file or directory"));

    _tree.Write("app.log", "back");
    SourceReaderInterface::FileInterface* file = reader.GetNextFile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFileSize(), 4u);
}

}  // namespace
