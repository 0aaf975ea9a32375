// Walks a directory tree and hands out its regular files one at a time: depth first, within a
// folder first its files, then its sub-folders, each in case-insensitive name order. Folders
// are listed only when the walk reaches them.
#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <set>
#include <vector>

class DirectoryIterator {
public:
    static constexpr size_t kMaxEntriesPerFolder = 1000000;

    // Throws std::runtime_error "<root> does not exist." or "<root> is not a directory.".
    // `maxEntriesPerFolder` caps the files and folders taken from one folder.
    explicit DirectoryIterator(const boost::filesystem::path& root, size_t maxEntriesPerFolder = kMaxEntriesPerFolder);

    // The next file's full path (the native path, so that a name that is not valid UTF-8 still
    // opens); false when the tree is exhausted, leaving `path` unchanged. A folder that cannot
    // be listed is reported and skipped. A link is followed only to a target inside the root,
    // and no folder is listed twice. Checks for thread interruption.
    bool GetNextFile(boost::filesystem::path& path);

private:
    struct Pending {
        boost::filesystem::path path;
        bool folder;
    };

    void ListFolder(const boost::filesystem::path& folder);

    boost::filesystem::path _root;
    boost::filesystem::path _canonicalRoot;
    size_t _maxEntriesPerFolder;
    std::vector<Pending> _pending;                     // a stack: the back is visited next
    std::set<boost::filesystem::path> _listedFolders;  // canonical paths
};
