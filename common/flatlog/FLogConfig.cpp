#include "common/flatlog/FLogConfig.h"

#include "common/utils/CodeCvtUTF16.h"
#include "common/utils/CodeCvtUTF8.h"
#include "common/utils/StringConv.h"

#include <boost/regex.hpp>

#include <stdexcept>
#include <utility>

namespace {

// The first child of that exact key ('.' is an ordinary character in it), or empty text.
std::wstring ReadKey(const boost::property_tree::wptree& section, const std::wstring& key) {
    for (const auto& child : section) {
        if (child.first == key) return child.second.data();
    }
    return std::wstring();
}

bool EndsWithExtension(const std::wstring& pattern, const std::wstring& extension) {
    const size_t at = pattern.find(extension);
    return at != std::wstring::npos && at + extension.size() == pattern.size();
}

bool AnyPatternEndsWith(const std::wstring& patterns, const std::wstring& extension) {
    size_t start = 0;
    for (;;) {
        const size_t end = patterns.find(L';', start);
        if (EndsWithExtension(patterns.substr(start, end == std::wstring::npos ? end : end - start), extension)) {
            return true;
        }
        if (end == std::wstring::npos) return false;
        start = end + 1;
    }
}

bool MatchesAny(const std::vector<WildcardPattern>& patterns, const std::wstring& text) {
    for (const WildcardPattern& pattern : patterns) {
        if (pattern.Matches(text)) return true;
    }
    return false;
}

}  // namespace

FLogConfig::FLogConfig(std::wstring name, std::wstring directory, std::wstring include, std::wstring exclude,
                       std::wstring charset, std::wstring eventMarker)
    : _name(std::move(name)),
      _directory(std::move(directory)),
      _include(std::move(include)),
      _exclude(std::move(exclude)),
      _charset(std::move(charset)),
      _eventMarker(std::move(eventMarker)) {
    if (_include.empty()) _include = L"*";
    if (_eventMarker.empty()) _eventMarker = L"^";
}

FLogConfig::FLogConfig(const std::wstring& sectionName, const boost::property_tree::wptree& section)
    : FLogConfig(sectionName, ReadKey(section, L"directory"), ReadKey(section, L"include"),
                 ReadKey(section, L"exclude"), ReadKey(section, L"charset"), ReadKey(section, L"event_marker")) {}

void FLogConfig::Normalize() {
    // Archives are opened as nested sources; a section reads them as files only when its own
    // patterns name them.
    for (const wchar_t* extension : {L".zip", L".gz", L".bz2", L".7z"}) {
        if (!AnyPatternEndsWith(_include + L";" + _exclude, extension)) {
            _exclude += L";*";
            _exclude += extension;
        }
    }
    for (wchar_t& c : _charset) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
}

void FLogConfig::Validate() const {
    if (_name.empty()) throw std::runtime_error("Missing or invalid channel name.");
    if (_directory.empty()) throw std::runtime_error("Missing or invalid directory specification.");
    if (_include.find(L'"') != std::wstring::npos) {
        throw std::runtime_error("Invalid character ('\"') in the 'include' pattern.");
    }
    if (_exclude.find(L'"') != std::wstring::npos) {
        throw std::runtime_error("Invalid character ('\"') in the 'exclude' pattern.");
    }
    if (!_charset.empty() && _charset != L"UTF-8" && _charset != L"UTF-16LE" && _charset != L"UTF-16BE") {
        throw std::runtime_error("Invalid character set specification ('" + wstring_to_utf8(_charset) + "').");
    }
    if (_eventMarker.empty()) throw std::runtime_error("Missing event marker pattern.");
    boost::wregex marker(_eventMarker);
}

FileNameFilter::FileNameFilter(const std::wstring& include, const std::wstring& exclude)
    : _include(FileNamePatterns(include)), _exclude(FileNamePatterns(exclude)) {}

bool FileNameFilter::Matches(const std::wstring& name) const {
    return MatchesAny(_include, name) && !MatchesAny(_exclude, name);
}

DirectoryFilter::DirectoryFilter(const std::wstring& pattern) : _pattern(pattern, WildcardPattern::Syntax::Directory) {}

bool DirectoryFilter::Matches(const std::wstring& path) const { return _pattern.Matches(path); }

std::unique_ptr<std::locale> CreateCharsetLocale(const std::wstring& charset) {
    // The locale owns the facet (reference count 0).
    if (charset == L"UTF-16LE") {
        return std::make_unique<std::locale>(std::locale(), new orvagent::CodeCvtUTF16<wchar_t, 0x10FFFF, 5>);
    }
    if (charset == L"UTF-16BE") {
        return std::make_unique<std::locale>(std::locale(), new orvagent::CodeCvtUTF16<wchar_t, 0x10FFFF, 4>);
    }
    return std::make_unique<std::locale>(std::locale(), new CodeCvtUTF8);
}
