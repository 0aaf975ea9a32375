#include "importer/DirectoryIterator.h"

#include "common/platform/Console.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fs = boost::filesystem;

namespace {

struct Entry {
    fs::path path;
    std::wstring name;  // sort key
};

// Case-insensitive by name; names equal but for case (or for bytes that are not valid UTF-8)
// fall back to an exact comparison, so the order never depends on the listing's order.
void SortEntries(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        boost::this_thread::interruption_point();
        if (PathLessNoCase(a.name, b.name)) return true;
        if (PathLessNoCase(b.name, a.name)) return false;
        return a.path.native() < b.path.native();
    });
}

void ReportToLogAndConsole(Logger::SeverityLevel severity, const std::wstring& message) {
    ORVA_LOG(severity) << message;
    ConsoleWriteLine(message);
}

}  // namespace

DirectoryIterator::DirectoryIterator(const fs::path& root, size_t maxEntriesPerFolder)
    : _root(root), _maxEntriesPerFolder(maxEntriesPerFolder) {
    AddLongPathPrefix(_root);
    if (!fs::exists(_root)) throw std::runtime_error(root.string() + " does not exist.");
    if (!fs::is_directory(root)) throw std::runtime_error(root.string() + " is not a directory.");
    _canonicalRoot = fs::canonical(_root);
    _pending.push_back({_root, true});
}

bool DirectoryIterator::GetNextFile(fs::path& path) {
    while (!_pending.empty() && _pending.back().folder) {
        const fs::path folder = std::move(_pending.back().path);
        _pending.pop_back();
        ListFolder(folder);
    }
    if (_pending.empty()) return false;
    path = std::move(_pending.back().path);
    _pending.pop_back();
    return true;
}

void DirectoryIterator::ListFolder(const fs::path& folder) {
    const std::wstring folderText = PathToWString(folder);
    LOG_DEBUG << L"Checking for files in folder: \"" << folderText << L"\"";
    std::vector<Entry> files;
    std::vector<Entry> folders;
    try {
        // Links inside the tree may lead to a folder walked already, or to one of its parents.
        if (!_listedFolders.insert(fs::canonical(folder)).second) {
            LOG_TRACE << L"Skipping folder \"" << folderText << L"\": it was walked already.";
            return;
        }
        size_t kept = 0;
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            if (kept >= _maxEntriesPerFolder) {
                LOG_WARNING << L"There were too many files in \"" << folderText << L"\" folder." << L" Only first "
                            << _maxEntriesPerFolder << L" files will be read.";
                break;
            }
            boost::this_thread::interruption_point();
            fs::path path = it->path();
            AddLongPathPrefix(path);
            fs::file_status status = it->symlink_status();
            if (fs::is_symlink(status)) {
                // A link that is broken or loops is ignored like any entry that is neither file
                // nor folder; one that leads out of the tree is never followed.
                boost::system::error_code error;
                status = fs::status(path, error);
                if (error || !(fs::is_regular_file(status) || fs::is_directory(status))) continue;
                const fs::path target = fs::canonical(path, error);
                if (error) continue;
                if (!IsPathUnder(target, _canonicalRoot)) {
                    ReportToLogAndConsole(Logger::Warning, L"Skipping \"" + PathToWString(path) +
                                                               L"\": it links to \"" + PathToWString(target) +
                                                               L"\", outside the source.");
                    continue;
                }
            }
            if (fs::is_regular_file(status)) {
                files.push_back({std::move(path), PathToWString(it->path().filename())});
                ++kept;
            } else if (fs::is_directory(status)) {
                folders.push_back({std::move(path), PathToWString(it->path().filename())});
                ++kept;
            }
        }
    } catch (const fs::filesystem_error& error) {
        ReportToLogAndConsole(Logger::Error, L"Error when trying to get files in \"" + folderText +
                                                 L"\". Folder will be skipped. Error: " +
                                                 utf8_to_wstring(error.what()));
        return;
    }
    LOG_DEBUG2 << L"Found " << files.size() << L" files and " << folders.size() << L" folders in \"" << folderText
               << L"\"";
    SortEntries(folders);
    SortEntries(files);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) _pending.push_back({std::move(it->path), true});
    for (auto it = files.rbegin(); it != files.rend(); ++it) _pending.push_back({std::move(it->path), false});
}
