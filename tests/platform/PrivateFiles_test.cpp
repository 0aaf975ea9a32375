#include "common/platform/PrivateFiles.h"

#include "tests/support/FileModes.h"
#include "tests/support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PrivateFilesTest, FoldersAreMadeOwnerOnlyAndExistingOnesKeepTheirModes) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;  // made beforehand with mode 0755
        std::string target;
        bool created;
        std::map<std::string, std::string> modes;
    };
    const Case cases[] = {
        {"all missing", {}, "a/b/c", true, {{"a", "0700"}, {"a/b", "0700"}, {"a/b/c", "0700"}}},
        {"parent there", {"a"}, "a/b/c", true, {{"a", "0755"}, {"a/b", "0700"}, {"a/b/c", "0700"}}},
        {"already there", {"a", "a/b"}, "a/b", false, {{"a", "0755"}, {"a/b", "0755"}}},
        {"trailing slash and dot-dot", {}, "a/b/../c/", true, {{"a", "0700"}, {"a/b", "0700"}, {"a/c", "0700"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        for (const std::string& folder : c.existing) {
            fs::create_directories(tree / folder);
            fs::permissions(tree / folder, static_cast<fs::perms>(0755));
        }
        const ScopedUmask open(0);
        EXPECT_EQ(platform::CreatePrivateFolders(tree / c.target), c.created);
        for (const auto& [folder, mode] : c.modes) {
            ASSERT_TRUE(fs::is_directory(tree / folder)) << folder;
            EXPECT_EQ(Mode(tree / folder), mode) << folder;
        }
    }
}

TEST(PrivateFilesTest, FolderCreationReportsWhatStopsIt) {
    struct Case {
        const char* name;
        std::string target;
        int error;
    };
    const Case cases[] = {
        {"a file on the way", "file/logs", ENOTDIR},
        {"a file in its place", "file", EEXIST},
    };
    TempTree tree;
    tree.Write("file", "x");
    for (const Case& c : cases) {
        try {
            platform::CreatePrivateFolders(tree / c.target);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code().value(), c.error) << c.name;
            EXPECT_EQ(e.path1(), tree / c.target) << c.name;
        }
    }
}

TEST(PrivateFilesTest, ReplacedFilesAreOwnerOnlyUnlessTheyHadPermissionsOfTheirOwn) {
    struct Case {
        const char* name;
        unsigned existingMode;  // 0: no file before
        const char* mode;
    };
    const Case cases[] = {
        {"new file", 0, "0600"},
        {"existing file", 0640, "0640"},
        {"existing world-readable file", 0644, "0644"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const fs::path file = tree / "host.crt";
        if (c.existingMode != 0) {
            tree.Write("host.crt", "old content, longer than the new one");
            fs::permissions(file, static_cast<fs::perms>(c.existingMode));
        }
        const ScopedUmask open(0);
        int error = -1;
        ASSERT_EQ(platform::ReplaceFile(file.native(), "new", error), platform::ReplaceFileResult::Replaced);
        EXPECT_EQ(TempTree::Read(file), "new");
        EXPECT_EQ(Mode(file), c.mode);
        EXPECT_THAT(Names(tree.Root()), ::testing::ElementsAre("host.crt"));  // nothing left beside it
    }
}

}  // namespace
