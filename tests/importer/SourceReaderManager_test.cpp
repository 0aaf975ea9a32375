#include "importer/SourceReaderManager.h"

#include "common/utils/PathUtils.h"
#include "importer/DirectorySourceReader.h"
#include "importer/FileSourceReader.h"
#include "tests/importer/FakeArchiveReader.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/conversion.hpp>

#include <sstream>
#include <string>

namespace {

namespace fs = boost::filesystem;
using ::testing::ElementsAre;

TEST(SourceReaderManagerTest, IsArchiveLooksAtTheLowerCasedExtensionOfTheFileName) {
    struct Case {
        const wchar_t* path;
        bool archive;
    };
    const Case cases[] = {
        {L"LOGS.ZIP", true},   {L"/b/x.tar.gz", true}, {L"x.tgz", true},      {L"/b/a.Tar", true},
        {L"/b/.gz", true},     {L"x.gzip", false},     {L"x.zip.bak", false}, {L"/b/x.zip/app.log", false},
        {L"/b/zip", false},    {L".", false},          {L"..", false},        {L"", false},
        {L"/b/x.zip/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceReaderManager::IsArchive(c.path), c.archive) << "case #" << (&c - cases);
}

TEST(SourceReaderManagerTest, IsLogOrTextFileAppliesTheBuiltInFilterToTheFileName) {
    struct Case {
        const wchar_t* path;
        bool logOrText;
    };
    const Case cases[] = {
        {L"APP.LOG", true},
        {L"/b/trace.txt.1", true},
        {L"/b/notes.md", false},
        {L"/b/x.log/notes.md", false},
        {L"app.log.gz", true},
        {L"/b/catalog", false},
        {L"/b/\u00c9T\u00c9.TXT", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SourceReaderManager::IsLogOrTextFile(c.path), c.logOrText) << "case #" << (&c - cases);
    }
}

class ReaderSelectionTest : public ::testing::Test {
protected:
    void TearDown() override { FakeArchiveReader::UnregisterAll(); }

    std::wstring Path(const std::string& relative) const { return PathToWString(_tree / relative); }

    static std::string CreateError(const std::wstring& path) {
        try {
            SourceReaderManager::CreateReader(path);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no error";
    }

    TempTree _tree;
};

TEST_F(ReaderSelectionTest, ChoosesTheReaderByTheKindOfPath) {
    _tree.Write("bundle/app.log");
    _tree.Write("APP.LOG");
    _tree.Write("notes.md");
    _tree.Write("archive.zip.part");
    _tree.Write("bundle.TGZ", "one.log=1\n");
    FakeArchiveReader::Register(L".tgz");

    auto folder = SourceReaderManager::CreateReader(Path("bundle"));
    EXPECT_NE(dynamic_cast<DirectorySourceReader*>(folder.get()), nullptr);
    EXPECT_EQ(folder->GetName(), Path("bundle"));
    auto file = SourceReaderManager::CreateReader(Path("APP.LOG"));
    EXPECT_NE(dynamic_cast<FileSourceReader*>(file.get()), nullptr);
    EXPECT_EQ(SourceReaderManager::CreateReader(Path("notes.md")), nullptr);
    EXPECT_EQ(SourceReaderManager::CreateReader(Path("archive.zip.part")), nullptr);
    auto archive = SourceReaderManager::CreateReader(Path("bundle.TGZ"));
    ASSERT_NE(dynamic_cast<FakeArchiveReader*>(archive.get()), nullptr);
    EXPECT_EQ(archive->GetName(), Path("bundle.TGZ"));
}

TEST_F(ReaderSelectionTest, ReportsSourcesThatAreMissingOrCannotBeRead) {
    _tree.Write("x.zip", "one.log=1\n");
    _tree.Write("bad.tar", "BAD\n");
    FakeArchiveReader::Register(L".tar");
    const std::string root = _tree.Root().native();
    EXPECT_EQ(CreateError(Path("missing.log")), "Source \"" + root + "/missing.log\" does not exist.");
    EXPECT_EQ(CreateError(Path("x.zip")),
              "Failed to read data from \"" + root + "/x.zip\": Cannot open file " + root + "/x.zip.");
    EXPECT_EQ(CreateError(Path("bad.tar")), "Failed to read data from \"" + root + "/bad.tar\": not a fake archive");
}

TEST_F(ReaderSelectionTest, NestedReadersAreMadeFromTheStreamOrReportedAndRefused) {
    FakeArchiveReader::Register(L".gz");
    const boost::posix_time::ptime time = boost::posix_time::from_time_t(1400000000);
    LogCapture log;
    ConsoleCapture console;

    std::istringstream good("a.log=text\n");
    auto reader = SourceReaderManager::CreateNestedReader(L"/b/x.zip/inner.GZ", time, &good);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetName(), L"/b/x.zip/inner.GZ");
    EXPECT_EQ(reader->GetModificationTime(), time);
    SourceReaderInterface::FileInterface* file = reader->GetNextFile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFileName(), L"/b/x.zip/inner.GZ/a.log");

    // No stream, or a name that is no archive: nothing, quietly.
    EXPECT_EQ(SourceReaderManager::CreateNestedReader(L"/b/inner.gz", time, nullptr), nullptr);
    std::istringstream plain("text");
    EXPECT_EQ(SourceReaderManager::CreateNestedReader(L"/b/app.log", time, &plain), nullptr);
    EXPECT_TRUE(log.Messages().empty());

    std::istringstream bad("BAD");
    EXPECT_EQ(SourceReaderManager::CreateNestedReader(L"/b/\u00e9.gz", time, &bad), nullptr);
    std::istringstream zip("a.log=x\n");
    EXPECT_EQ(SourceReaderManager::CreateNestedReader(L"/b/y.zip", time, &zip), nullptr);
    const std::string badMessage = "Error: Failed to read data from \"/b/\xC3\xA9.gz\": not a fake archive";
    const std::string zipMessage =
        "Error: Failed to read data from \"/b/y.zip\": Cannot open zip file on given stream.";
    EXPECT_THAT(log.Messages(Logger::Error), ElementsAre(badMessage, zipMessage));
    EXPECT_EQ(console.Text(), badMessage + "\n" + zipMessage + "\n");
}

}  // namespace
