// Folders and files that only their owner may touch. The data folder, the certificate store
// and the log hold what another local user must not replace (a pinned server certificate) or
// rewrite (the log), so whatever the process umask, a folder made here gets mode 0700 and a
// file 0600. Folders and files that exist already keep their modes.
//
// Contract: CreatePrivateFolders throws boost::filesystem::filesystem_error, as
// boost::filesystem::create_directories does, with the errno of the step that failed.
// ReplaceFile reports failures by its result and an errno value; it never leaves a partly
// written file under the target's name, nor its temporary file behind.
//
//     platform::CreatePrivateFolders("/home/u/.local/share/app/cert");
//     int error = 0;
//     if (platform::ReplaceFile(pin, pem, error) != platform::ReplaceFileResult::Replaced) ...;
#pragma once

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <string>

namespace platform {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Makes one folder with mode 0700. 0 when made, else the errno value (EEXIST when the name is
// taken, by a folder or anything else).
int MakePrivateFolder(const std::string& path);

// Makes `folder` and every missing parent, each with mode 0700. True when `folder` itself was
// made, false when it was a folder already.
bool CreatePrivateFolders(const boost::filesystem::path& folder);

enum class ReplaceFileResult {
    Replaced,
    NotOpened,   // no new file could be made beside the target, or put in its place
    NotWritten,  // the content could not be written or flushed to the disk
};

// Puts `content` in the file `path` so that the file holds either its old content or the whole
// new one, even after a crash: the content goes to a new file of a unique name in the same
// folder (created exclusively), is flushed to the disk and is renamed over `path`. The new file
// takes the permissions of the file it replaces, or 0600 when there was none. On failure the
// new file is removed, `path` is left as it was and `error` holds the errno value.
ReplaceFileResult ReplaceFile(const std::string& path, const std::string& content, int& error);

// While one exists, what the process creates without choosing a mode (files and folders that
// a library makes) is private: the umask is 077. The umask is process-wide, so keep the scope
// to the call that creates them.
class PrivateCreationScope {
public:
    PrivateCreationScope();
    ~PrivateCreationScope();
    PrivateCreationScope(const PrivateCreationScope&) = delete;
    PrivateCreationScope& operator=(const PrivateCreationScope&) = delete;

private:
    mode_t _previous;
};

}  // namespace platform
