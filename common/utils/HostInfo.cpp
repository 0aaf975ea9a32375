#include "common/utils/HostInfo.h"

#include <utility>

#include <boost/format.hpp>

#include "common/platform/SystemInfo.h"
#include "common/utils/StringConv.h"

namespace {

// The version comes from the build (the project version in CMakeLists.txt), its one source.
#if !defined(ORVA_VERSION_MAJOR) || !defined(ORVA_VERSION_MINOR) || !defined(ORVA_VERSION_PATCH) || \
    !defined(ORVA_BUILD_NUMBER)
#error "HostInfo.cpp is compiled without the version definitions of CMakeLists.txt"
#endif
const int kVersionMajor = ORVA_VERSION_MAJOR;
const int kVersionMinor = ORVA_VERSION_MINOR;
const int kVersionPatch = ORVA_VERSION_PATCH;
const char kBuildNumber[] = ORVA_BUILD_NUMBER;
const char kEventSource[] = "Tenvar Orvane Agent";

bool IsAsciiSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

}  // namespace

std::string GetBuildNumber() { return kBuildNumber; }

std::string GetVersionString() {
    return (boost::format("%d.%d.%d.%s") % kVersionMajor % kVersionMinor % kVersionPatch % GetBuildNumber()).str();
}

bool HostNameResolver::GetShortName(std::string& name) const { return platform::GetShortHostName(name); }

bool HostNameResolver::GetCanonicalName(const std::string& host, std::string& canonical) const {
    return platform::LookupCanonicalName(host, canonical);
}

std::string QueryHostName() { return QueryHostName(HostNameResolver()); }

std::string QueryHostName(const HostNameResolver& resolver) {
    std::string shortName;
    if (!resolver.GetShortName(shortName)) {
        return std::string();
    }
    std::string canonical;
    const std::string& chosen = resolver.GetCanonicalName(shortName, canonical) ? canonical : shortName;
    // The system's bytes are meant as UTF-8; the round trip drops any that are not.
    return wstring_to_utf8(utf8_to_wstring(chosen));
}

HostNameCache::HostNameCache(Query query, SteadyClock clock) : _query(std::move(query)), _clock(std::move(clock)) {}

std::string HostNameCache::Get() {
    std::lock_guard<std::mutex> lock(_mutex);
    const int64_t now = _clock();
    // The flag, not a zero time, marks "never looked up": a steady clock may start near zero.
    if (!_queried || now - _lastQuery >= kLifetimeNs) {
        _queried = true;
        _lastQuery = now;
        _name = _query();
    }
    return _name;
}

std::string GetCachedHostName() {
    static HostNameCache cache;
    return cache.Get();
}

std::string GetHostName() { return GetCachedHostName(); }

std::wstring GetCurrentUserName() {
    std::string name;
    int error = 0;
    if (!platform::GetEffectiveUserName(name, error)) {
        return FormatSystemError(static_cast<uint32_t>(error));
    }
    return utf8_to_wstring(name);
}

std::wstring GetExecutablePath() {
    std::string path;
    int error = 0;
    if (!platform::GetExecutablePath(path, error)) {
        return FormatSystemError(static_cast<uint32_t>(error));
    }
    return utf8_to_wstring(path);
}

std::wstring GetUserDomainPrefix() {
    const std::string domain = platform::GetUserDomain();
    return domain.empty() ? std::wstring() : utf8_to_wstring(domain) + L"\\";
}

std::wstring FormatSystemError(uint32_t code) {
    return L"Error Code: " + std::to_wstring(code) + L". " +
           utf8_to_wstring(platform::GetErrorText(static_cast<int>(code)));
}

bool InitWmi() { return true; }

std::string GetOsCaption() {
    const std::wstring caption = utf8_to_wstring(platform::GetOsPrettyName());
    size_t begin = 0;
    size_t end = caption.size();
    while (begin < end && IsAsciiSpace(caption[begin])) {
        ++begin;
    }
    while (end > begin && IsAsciiSpace(caption[end - 1])) {
        --end;
    }
    return wstring_to_utf8(caption.substr(begin, end - begin));
}

std::wstring GetOsArchitecture() { return utf8_to_wstring(platform::GetMachineName()); }

std::wstring GetOsVersion() { return utf8_to_wstring(platform::GetKernelRelease()); }

void ReportToEventLog(const std::string& message) { platform::WriteSystemLogError(kEventSource, message); }
