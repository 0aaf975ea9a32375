#include "importer/DirectoryIterator.h"

#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The paths the walk hands out, relative to the tree's root.
std::vector<std::string> Walk(DirectoryIterator& iterator, const fs::path& root) {
    std::vector<std::string> paths;
    fs::path path;
    while (iterator.GetNextFile(path)) {
        EXPECT_EQ(path.native().compare(0, root.native().size(), root.native()), 0) << path;
        paths.push_back(path.native().substr(root.native().size() + 1));
    }
    EXPECT_FALSE(iterator.GetNextFile(path));  // stays exhausted
    return paths;
}

std::vector<std::string> Walk(const TempTree& tree) {
    DirectoryIterator iterator(tree.Root());
    return Walk(iterator, tree.Root());
}

TEST(DirectoryIteratorTest, WalksFilesBeforeFoldersDepthFirstInCaseInsensitiveOrder) {
    TempTree tree;
    tree.Write("b.txt");
    tree.Write("A.log");
    tree.Write("z/1.log");
    tree.Write("m/n/2.log");
    tree.Write("m/0.log");
    EXPECT_THAT(Walk(tree), ElementsAre("A.log", "b.txt", "m/0.log", "m/n/2.log", "z/1.log"));
}

TEST(DirectoryIteratorTest, SortsAsIfUpperCasedAndBreaksCaseTiesExactly) {
    TempTree tree;
    for (const char* name : {"_x.log", "D.log", "c.log", "[.log", "a.log", "B.log", "readme.log", "README.log",
                             "Readme.log", "\xC3\xA9t\xC3\xA9.log", "\xC3\x89T\xC3\x89.log"}) {
        tree.Write(name);
    }
    EXPECT_THAT(Walk(tree), ElementsAre("a.log", "B.log", "c.log", "D.log", "README.log", "Readme.log", "readme.log",
                                        "[.log", "_x.log", "\xC3\x89T\xC3\x89.log", "\xC3\xA9t\xC3\xA9.log"));
}

TEST(DirectoryIteratorTest, EmptyRootAndEmptyFoldersGiveNothing) {
    TempTree tree;
    EXPECT_TRUE(Walk(tree).empty());
    tree.MakeDir("a/b");
    tree.MakeDir("c");
    EXPECT_TRUE(Walk(tree).empty());
}

TEST(DirectoryIteratorTest, ConstructorRefusesAMissingRootAndAFile) {
    TempTree tree;
    const fs::path file = tree.Write("file.log");
    try {
        DirectoryIterator iterator(tree / "missing");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), (tree / "missing").native() + " does not exist.");
    }
    try {
        DirectoryIterator iterator(file);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), file.native() + " is not a directory.");
    }
}

TEST(DirectoryIteratorTest, AFolderThatCannotBeListedIsReportedAndSkipped) {
    TempTree tree;
    tree.Write("a.log");
    tree.Write("b/1.log");
    tree.Write("c/2.log");
    LogCapture log;
    ConsoleCapture console;
    DirectoryIterator iterator(tree.Root());
    fs::path path;
    ASSERT_TRUE(iterator.GetNextFile(path));  // the root is listed now, b and c are pending
    EXPECT_EQ(path, tree / "a.log");
    fs::remove_all(tree / "b");
    ASSERT_TRUE(iterator.GetNextFile(path));
    EXPECT_EQ(path, tree / "c/2.log");
    EXPECT_FALSE(iterator.GetNextFile(path));

    const std::string prefix =
        "Error when trying to get files in \"" + (tree / "b").native() + "\". Folder will be skipped. Error: ";
    ASSERT_THAT(log.Messages(Logger::Error), ElementsAre(HasSubstr(prefix)));
    EXPECT_THAT(log.Messages(Logger::Error)[0], HasSubstr("No such file or directory"));
    EXPECT_EQ(console.Text(), log.Messages(Logger::Error)[0] + "\n");
}

TEST(DirectoryIteratorTest, FollowsLinksOnlyInsideTheSourceAndListsNoFolderTwice) {
    TempTree outside;
    outside.Write("secret.log");
    TempTree tree;
    tree.Write("data/app.log");
    tree.Link("alias.log", tree / "data/app.log");    // a file inside: handed out
    tree.Link("bdata", "data");                       // the folder again: walked once only
    tree.Link("data/up", "..");                       // a cycle back to the root
    tree.Link("data/self", "self");                   // a link that loops on itself
    tree.Link("dangling.log", tree / "missing.log");  // broken
    tree.Link("out.log", outside / "secret.log");     // a file outside
    tree.Link("outdir", outside.Root());              // a folder outside
    LogCapture log;
    ConsoleCapture console;

    // "bdata" sorts before "data": the folder is walked under the link's name.
    EXPECT_THAT(Walk(tree), ElementsAre("alias.log", "bdata/app.log"));

    const std::string outFile = "Skipping \"" + (tree / "out.log").native() + "\": it links to \"" +
                                (outside / "secret.log").native() + "\", outside the source.";
    const std::string outFolder = "Skipping \"" + (tree / "outdir").native() + "\": it links to \"" +
                                  outside.Root().native() + "\", outside the source.";
    // The listing's own order decides which comes first.
    EXPECT_THAT(log.Messages(Logger::Warning), UnorderedElementsAre(outFile, outFolder));
    EXPECT_THAT(console.Text(), HasSubstr(outFile + "\n"));
    EXPECT_THAT(console.Text(), HasSubstr(outFolder + "\n"));
    EXPECT_EQ(console.Text().size(), outFile.size() + outFolder.size() + 2);
    EXPECT_EQ(log.Count("it was walked already."), 2u);  // data, and the root through data/up
}

TEST(DirectoryIteratorTest, ARootReachedThroughALinkIsWalked) {
    TempTree tree;
    tree.Write("real/a.log");
    tree.Link("alias", tree / "real");
    DirectoryIterator iterator(tree / "alias");
    EXPECT_THAT(Walk(iterator, tree / "alias"), ElementsAre("a.log"));
}

TEST(DirectoryIteratorTest, TakesAtMostTheCapOfEntriesFromOneFolder) {
    TempTree tree;
    for (const char* name : {"1.log", "2.log", "3.log", "4.log", "5.log"}) tree.Write(name);
    tree.Write("sub/a.log");
    LogCapture log;
    DirectoryIterator iterator(tree.Root(), 3);
    const std::vector<std::string> paths = Walk(iterator, tree.Root());
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_THAT(log.Messages(Logger::Warning), ElementsAre("There were too many files in \"" + tree.Root().native() +
                                                           "\" folder. Only first 3 files will be read."));
}

TEST(DirectoryIteratorTest, HandsOutNamesThatAreNotUtf8AndLongPathsAsTheyAre) {
    TempTree tree;
    const std::string odd = "bad\xFF\xFEname.log";
    tree.Write(odd);
    std::string deep;
    for (int i = 0; i < 6; ++i) deep += std::string(60, static_cast<char>('a' + i)) + "/";
    tree.Write(deep + "deep.log");
    const std::vector<std::string> paths = Walk(tree);
    ASSERT_THAT(paths, ElementsAre(odd, deep + "deep.log"));
    EXPECT_TRUE(fs::is_regular_file(tree / paths[0]));
    EXPECT_GT((tree / paths[1]).native().size(), 260u);
}

TEST(DirectoryIteratorTest, DebugLevelsAddTheFolderLines) {
    TempTree tree;
    tree.Write("a.log");
    tree.Write("b.log");
    tree.MakeDir("sub");
    {
        LogCapture log(2);
        Walk(tree);
        EXPECT_THAT(log.Messages(), ElementsAre("Checking for files in folder: \"" + tree.Root().native() + "\"",
                                                "Found 2 files and 1 folders in \"" + tree.Root().native() + "\"",
                                                "Checking for files in folder: \"" + (tree / "sub").native() + "\"",
                                                "Found 0 files and 0 folders in \"" + (tree / "sub").native() + "\""));
    }
    LogCapture quiet;
    Walk(tree);
    EXPECT_TRUE(quiet.Messages().empty());
}

TEST(DirectoryIteratorTest, StopsWhenTheThreadIsInterrupted) {
    TempTree tree;
    tree.Write("a.log");
    DirectoryIterator iterator(tree.Root());
    std::promise<void> interrupted;
    bool stopped = false;
    boost::thread worker([&] {
        interrupted.get_future().wait();
        fs::path path;
        try {
            iterator.GetNextFile(path);
        } catch (const boost::thread_interrupted&) {
            stopped = true;
        }
    });
    worker.interrupt();
    interrupted.set_value();
    worker.join();
    EXPECT_TRUE(stopped);
}

}  // namespace
