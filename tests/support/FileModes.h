// Permission bits for tests of what the program creates: a scoped umask, so that a test can show
// that the modes do not come from it, and the permission bits of a path in octal.
//     ScopedUmask open(0);                      // everything may be created world-writable
//     ... let the code create its files ...
//     EXPECT_EQ(Mode(file), "0600");
// The umask is process-wide: one at a time; the destructor puts the old one back.
#pragma once

#include <boost/filesystem/path.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : _previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t _previous;
};

// The permission bits (set-id and sticky bits included) of `path`, not following a final link,
// as four octal digits ("0600"), so that a failed comparison reads as a mode.
inline std::string Mode(const boost::filesystem::path& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.native());
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}
