#include "common/utils/PathUtils.h"

#include "common/platform/TextClass.h"
#include "common/utils/StringConv.h"

#include <algorithm>
#include <vector>

namespace fs = boost::filesystem;

namespace {

using Elements = std::vector<fs::path>;

Elements ElementsOf(const fs::path& path) { return Elements(path.begin(), path.end()); }

// A final "." is what a trailing separator produces; the root element ("/") is never one.
Elements ElementsWithoutTrailingDot(const fs::path& path) {
    Elements elements = ElementsOf(path);
    if (!elements.empty() && elements.back().native() == ".") elements.pop_back();
    return elements;
}

bool SameElement(const fs::path& a, const fs::path& b) { return a.native() == b.native(); }

}  // namespace

void AddLongPathPrefix(std::wstring&) {}
void AddLongPathPrefix(fs::path&) {}
void RemoveLongPathPrefix(std::wstring&) {}
void RemoveLongPathPrefix(fs::path&) {}
std::wstring WithoutLongPathPrefix(const std::wstring& path) { return path; }
fs::path WithoutLongPathPrefix(const fs::path& path) { return path; }

void ToBackslashes(std::wstring&) {}
void NormalizeSeparators(fs::path&) {}

void ToSlashes(std::wstring& text) { std::replace(text.begin(), text.end(), L'\\', L'/'); }
void ToSlashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

fs::path MakeRelativePath(const fs::path& path, const fs::path& base) {
    const Elements pathElements = ElementsOf(path);
    const Elements baseElements = ElementsWithoutTrailingDot(base);
    size_t i = 0;
    while (i < pathElements.size() && i < baseElements.size() && SameElement(pathElements[i], baseElements[i])) {
        ++i;
    }
    if (i < baseElements.size() || i == pathElements.size()) return path;
    fs::path relative = pathElements[i];
    for (++i; i < pathElements.size(); ++i) relative /= pathElements[i];
    return relative;
}

bool IsPathUnder(const fs::path& path, const fs::path& base) {
    const Elements pathElements = ElementsWithoutTrailingDot(path);
    const Elements baseElements = ElementsWithoutTrailingDot(base);
    if (pathElements.size() < baseElements.size()) return false;
    return std::equal(baseElements.begin(), baseElements.end(), pathElements.begin(), SameElement);
}

bool PathLessNoCase(std::wstring_view a, std::wstring_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const auto ua = static_cast<char32_t>(platform::CharUpper(a[i]));
        const auto ub = static_cast<char32_t>(platform::CharUpper(b[i]));
        if (ua != ub) return ua < ub;
    }
    return a.size() < b.size();
}

fs::path ToPath(const std::wstring& text) { return fs::path(wstring_to_utf8(text)); }

std::wstring PathToWString(const fs::path& path) { return utf8_to_wstring(path.native()); }
