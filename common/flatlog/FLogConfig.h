// Settings of one filelog section of the manifest (which files belong to a log source and how
// to read them), the matchers built from its wildcard patterns, and the text decoding chosen by
// its character-set name.
#pragma once

#include "common/flatlog/WildcardPattern.h"

#include <boost/property_tree/ptree.hpp>

#include <locale>
#include <memory>
#include <string>
#include <vector>

class FLogConfig {
public:
    // An empty include becomes "*", an empty event marker "^".
    FLogConfig(std::wstring name, std::wstring directory, std::wstring include, std::wstring exclude,
               std::wstring charset, std::wstring eventMarker);
    // Reads the keys "directory", "include", "exclude", "charset" and "event_marker" of the
    // section (each a single key; a missing one reads as empty), then applies the same defaults.
    FLogConfig(const std::wstring& sectionName, const boost::property_tree::wptree& section);
    virtual ~FLogConfig() = default;

    // Excludes the archive extensions the patterns do not name and upper-cases the charset.
    virtual void Normalize();
    // Throws std::runtime_error with the first problem found (boost::regex_error for an event
    // marker that does not compile).
    virtual void Validate() const;

    const std::wstring& GetName() const { return _name; }
    const std::wstring& GetDirectory() const { return _directory; }
    const std::wstring& GetInclude() const { return _include; }
    const std::wstring& GetExclude() const { return _exclude; }
    const std::wstring& GetCharset() const { return _charset; }
    const std::wstring& GetEventMarker() const { return _eventMarker; }

protected:
    std::wstring _name;
    std::wstring _directory;
    std::wstring _include;
    std::wstring _exclude;
    std::wstring _charset;
    std::wstring _eventMarker;
};

// Include and exclude lists of file-name wildcards ("*", "?", ';' between patterns), matched
// against whole names without regard to case. "\" and "/" are the same character to it.
class FileNameFilter {
public:
    FileNameFilter(const std::wstring& include, const std::wstring& exclude);

    bool Matches(const std::wstring& name) const;

private:
    std::vector<WildcardPattern> _include;
    std::vector<WildcardPattern> _exclude;
};

// A folder-path wildcard pattern: "*" stays within one folder level, "**" crosses levels and
// "/**" (or "\**") stands for the folder itself and everything below it; "?" is one character.
// Matched against whole paths without regard to case; "\" and "/" are both separators.
class DirectoryFilter {
public:
    explicit DirectoryFilter(const std::wstring& pattern);

    bool Matches(const std::wstring& path) const;

private:
    WildcardPattern _pattern;
};

// The locale a file's wide text stream is imbued with: the global locale with the decoding
// facet for "UTF-16LE" or "UTF-16BE" (a leading byte-order mark consumed), UTF-8 for anything
// else.
std::unique_ptr<std::locale> CreateCharsetLocale(const std::wstring& charset);
