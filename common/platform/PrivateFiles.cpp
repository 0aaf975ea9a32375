#include "common/platform/PrivateFiles.h"

#include <boost/filesystem/exception.hpp>
#include <boost/system/error_code.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

bool IsFolder(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

[[noreturn]] void ThrowCreateError(const boost::filesystem::path& folder, int error) {
    throw boost::filesystem::filesystem_error("Cannot create folder", folder,
                                              boost::system::error_code(error, boost::system::system_category()));
}

// Writes all of `content`; false with errno set when a write fails.
bool WriteAll(int fd, const std::string& content) {
    const char* next = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

int MakePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), kPrivateFolderMode) != 0) return errno;
    // The umask may have taken bits away, even the owner's.
    if (::chmod(path.c_str(), kPrivateFolderMode) != 0) return errno;
    return 0;
}

bool CreatePrivateFolders(const boost::filesystem::path& folder) {
    if (folder.empty()) ThrowCreateError(folder, EINVAL);
    const boost::filesystem::path name = folder.filename();
    if (name == "." || name == "..") return CreatePrivateFolders(folder.parent_path());
    if (IsFolder(folder.native())) return false;

    int error = MakePrivateFolder(folder.native());
    if (error == ENOENT) {
        const boost::filesystem::path parent = folder.parent_path();
        if (!parent.empty() && parent != folder) {
            CreatePrivateFolders(parent);
            error = MakePrivateFolder(folder.native());
        }
    }
    if (error == 0) return true;
    if (error == EEXIST && IsFolder(folder.native())) return false;  // made by someone else meanwhile
    ThrowCreateError(folder, error);
}

ReplaceFileResult ReplaceFile(const std::string& path, const std::string& content, int& error) {
    mode_t mode = kPrivateFileMode;
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 0777;

    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return ReplaceFileResult::NotOpened;
    }
    bool open = true;
    auto fail = [&](ReplaceFileResult result) {
        error = errno;
        if (open) ::close(fd);
        ::unlink(temporary.c_str());
        return result;
    };
    // mkostemp's 0600 is cut by the umask, and a replaced file keeps its own permissions.
    if (::fchmod(fd, mode) != 0) return fail(ReplaceFileResult::NotOpened);
    if (!WriteAll(fd, content) || ::fsync(fd) != 0) return fail(ReplaceFileResult::NotWritten);
    open = false;
    if (::close(fd) != 0) return fail(ReplaceFileResult::NotWritten);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return fail(ReplaceFileResult::NotOpened);
    return ReplaceFileResult::Replaced;
}

PrivateCreationScope::PrivateCreationScope() : _previous(::umask(077)) {}

PrivateCreationScope::~PrivateCreationScope() { ::umask(_previous); }

}  // namespace platform
