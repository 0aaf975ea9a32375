// Path helpers: long-path prefix handling (a no-op on this platform), separators, the path of a
// file relative to a base folder, the test whether a path lies under a folder, the
// case-insensitive order of the directory walk, and conversion between wide text and paths.
//
// Paths are native POSIX paths built from UTF-8. A path whose native bytes are not valid UTF-8
// still opens by its native path; its wide text (PathToWString) is for display and matching only.
#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <string_view>

// The long-path prefix of the original platform. Paths here have no such prefix and no length
// limit, so the prefix helpers leave every path unchanged.
inline constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";

void AddLongPathPrefix(std::wstring& path);
void AddLongPathPrefix(boost::filesystem::path& path);
void RemoveLongPathPrefix(std::wstring& path);
void RemoveLongPathPrefix(boost::filesystem::path& path);
std::wstring WithoutLongPathPrefix(const std::wstring& path);
boost::filesystem::path WithoutLongPathPrefix(const boost::filesystem::path& path);

// Separator normalisation of real file-system paths: they already use the native "/", and "\"
// is a legal character in a file name, so both leave the path unchanged.
void ToBackslashes(std::wstring& path);
void NormalizeSeparators(boost::filesystem::path& path);

// For texts that may use either "\" or "/" as separator (manifest patterns, member names read
// from archives): every "\" becomes "/". Never apply it to a path read from the file system.
void ToSlashes(std::wstring& text);
void ToSlashes(std::string& text);

// The path's elements after those it shares with `base`, joined with "/". When `base` is not a
// leading part of `path`, or `path` is `base` itself, `path` comes back exactly as given.
// Elements compare exactly (case-sensitive); a trailing separator on `base` is ignored.
boost::filesystem::path MakeRelativePath(const boost::filesystem::path& path, const boost::filesystem::path& base);

// True when `base`'s elements equal the first elements of `path` (case-sensitive); a path is
// under itself. Trailing separators are ignored.
bool IsPathUnder(const boost::filesystem::path& path, const boost::filesystem::path& base);

// Order of the directory walk: character by character after upper-casing each character with
// the fixed text locale; a prefix comes first; equal texts are not less.
bool PathLessNoCase(std::wstring_view a, std::wstring_view b);

// Wide text to a path (encoded as UTF-8) and back (invalid UTF-8 bytes are left out of the text).
// Use these rather than path(std::wstring), which converts with the process locale.
boost::filesystem::path ToPath(const std::wstring& text);
std::wstring PathToWString(const boost::filesystem::path& path);
