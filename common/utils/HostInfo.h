// What the program says about itself and its machine: the version text, the local host name
// (cached for a second), the user and domain, the executable's path, the operating system, the
// text of system errors, and error reports into the system log.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/utils/SteadyClock.h"

std::string GetBuildNumber();
// "major.minor.patch.build"
std::string GetVersionString();

// The two lookups behind the host name; tests substitute their own.
class HostNameResolver {
public:
    virtual ~HostNameResolver() = default;
    // The host's own name; false when the system cannot tell it.
    virtual bool GetShortName(std::string& name) const;
    // The resolver's canonical name for `host`; false when it has none.
    virtual bool GetCanonicalName(const std::string& host, std::string& canonical) const;
};

// The canonical name of this host, else its short name, else "" (UTF-8).
std::string QueryHostName();
std::string QueryHostName(const HostNameResolver& resolver);

// A host name looked up again only when the last lookup is a second old or more.
class HostNameCache {
public:
    using Query = std::function<std::string()>;

    explicit HostNameCache(
        Query query = [] { return QueryHostName(); }, SteadyClock clock = SteadyNowNs);

    std::string Get();

private:
    static constexpr int64_t kLifetimeNs = 1000000000;

    Query _query;
    SteadyClock _clock;
    std::string _name;
    int64_t _lastQuery = 0;
    bool _queried = false;
    std::mutex _mutex;
};

// The process-wide cache's name; the first call builds the cache.
std::string GetCachedHostName();
std::string GetHostName();

// On failure these give FormatSystemError of the failure's code instead.
std::wstring GetCurrentUserName();
std::wstring GetExecutablePath();

// USERDOMAIN followed by a backslash; "" when it is unset or empty.
std::wstring GetUserDomainPrefix();

// "Error Code: <code>. " followed by the system's message for the code.
std::wstring FormatSystemError(uint32_t code);

// Nothing needs setting up on this platform before the system queries; always true.
bool InitWmi();

// The distribution's name, the hardware architecture and the kernel release.
std::string GetOsCaption();
std::wstring GetOsArchitecture();
std::wstring GetOsVersion();

// One error record in the system log under the program's event source.
void ReportToEventLog(const std::string& message);
