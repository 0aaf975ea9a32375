// Facts about the process, its user, the host and the operating system, read from the system,
// and error reports into the system log. Texts are the system's bytes (UTF-8 on Linux).
#pragma once

#include <string>

namespace platform {

// Login name of the effective user. On failure returns false and sets `error` to an errno value.
bool GetEffectiveUserName(std::string& name, int& error);

// The USERDOMAIN environment variable, "" when it is not set.
std::string GetUserDomain();

// Full path of the running program. On failure returns false and sets `error` to an errno value.
bool GetExecutablePath(std::string& path, int& error);

int GetProcessId();

// The host's own (short) name; false when the system cannot tell it.
bool GetShortHostName(std::string& name);

// The canonical name the resolver gives for `host`: that of the first answer carrying a
// non-empty one. False when the lookup fails or no answer carries one.
bool LookupCanonicalName(const std::string& host, std::string& canonical);

// PRETTY_NAME of the system's os-release file, "" when there is none.
std::string GetOsPrettyName();

// The value of `key` in an os-release text (shell-style assignments, quotes and escapes
// undone); "" when the key is absent. The last assignment wins.
std::string ParseOsReleaseValue(const std::string& text, const std::string& key);

// Hardware name (such as x86_64) and kernel release; "" when the system cannot tell them.
std::string GetMachineName();
std::string GetKernelRelease();

// The system's message for an errno value.
std::string GetErrorText(int code);

// The arguments one error record hands to syslog(3): the message travels as the argument of
// the fixed format "%s", so that its own '%' characters are text.
struct SystemLogRecord {
    std::string ident;
    int priority;
    const char* format;
    std::string argument;
};
SystemLogRecord MakeSystemLogError(const char* ident, const std::string& message);

// One error record in the system log under `ident`, as MakeSystemLogError builds it.
void WriteSystemLogError(const char* ident, const std::string& message);

}  // namespace platform
