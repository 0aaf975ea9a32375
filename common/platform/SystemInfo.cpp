#include "common/platform/SystemInfo.h"

#include <netdb.h>
#include <pwd.h>
#include <string.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform {

namespace {

// strerror_r comes in two shapes depending on feature macros; overloads pick the right reading.
[[maybe_unused]] std::string ErrorTextFrom(int result, const char* buffer) {
    return result == 0 ? std::string(buffer) : std::string();
}

[[maybe_unused]] std::string ErrorTextFrom(const char* result, const char*) {
    return result ? std::string(result) : std::string();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Undoes shell quoting of one os-release value; text after the closing quote is ignored.
std::string UnquoteValue(const std::string& raw) {
    if (raw.empty()) {
        return raw;
    }
    const char quote = raw[0];
    if (quote == '\'') {
        const size_t end = raw.find('\'', 1);
        return raw.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    if (quote != '"') {
        std::string value = raw;
        while (!value.empty() && IsBlank(value.back())) {
            value.pop_back();
        }
        return value;
    }
    std::string value;
    for (size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            break;
        }
        if (c == '\\' && i + 1 < raw.size()) {
            const char next = raw[i + 1];
            if (next == '"' || next == '\\' || next == '$' || next == '`') {
                value.push_back(next);
                ++i;
                continue;
            }
        }
        value.push_back(c);
    }
    return value;
}

std::mutex g_syslogMutex;

}  // namespace

bool GetEffectiveUserName(std::string& name, int& error) {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
    struct passwd entry;
    struct passwd* found = nullptr;
    for (;;) {
        const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0) {
            error = rc;
            return false;
        }
        break;
    }
    if (!found || !found->pw_name) {
        error = ENOENT;  // the user id has no entry in the user database
        return false;
    }
    name = found->pw_name;
    return true;
}

std::string GetUserDomain() {
    const char* value = std::getenv("USERDOMAIN");
    return value ? std::string(value) : std::string();
}

bool GetExecutablePath(std::string& path, int& error) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            error = errno;
            return false;
        }
        // readlink does not tell about truncation: a full buffer may have cut the path.
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        if (buffer.size() >= (1u << 20)) {
            error = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int GetProcessId() { return static_cast<int>(getpid()); }

bool GetShortHostName(std::string& name) {
    char buffer[1025];
    if (gethostname(buffer, sizeof(buffer)) != 0) {
        return false;
    }
    buffer[sizeof(buffer) - 1] = '\0';  // a truncated name need not be terminated
    name = buffer;
    return true;
}

bool LookupCanonicalName(const std::string& host, std::string& canonical) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) {
        return false;
    }
    bool found = false;
    for (const struct addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_canonname && entry->ai_canonname[0] != '\0') {
            canonical = entry->ai_canonname;
            found = true;
            break;
        }
    }
    freeaddrinfo(list);
    return found;
}

std::string ParseOsReleaseValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    std::string result;
    while (std::getline(lines, line)) {
        size_t start = 0;
        while (start < line.size() && IsBlank(line[start])) {
            ++start;
        }
        if (start == line.size() || line[start] == '#') {
            continue;
        }
        const size_t equals = line.find('=', start);
        if (equals == std::string::npos || line.compare(start, equals - start, key) != 0) {
            continue;
        }
        result = UnquoteValue(line.substr(equals + 1));
    }
    return result;
}

std::string GetOsPrettyName() {
    // The second path is where the file lives when /etc holds no copy.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            continue;
        }
        std::ostringstream text;
        text << file.rdbuf();
        return ParseOsReleaseValue(text.str(), "PRETTY_NAME");
    }
    return std::string();
}

std::string GetMachineName() {
    struct utsname names;
    return uname(&names) == 0 ? std::string(names.machine) : std::string();
}

std::string GetKernelRelease() {
    struct utsname names;
    return uname(&names) == 0 ? std::string(names.release) : std::string();
}

std::string GetErrorText(int code) {
    char buffer[512];
    buffer[0] = '\0';
    return ErrorTextFrom(strerror_r(code, buffer, sizeof(buffer)), buffer);
}

SystemLogRecord MakeSystemLogError(const char* ident, const std::string& message) {
    return SystemLogRecord{ident, LOG_ERR, "%s", message};
}

void WriteSystemLogError(const char* ident, const std::string& message) {
    const SystemLogRecord record = MakeSystemLogError(ident, message);
    // openlog keeps the ident for the process: one record at a time keeps each under its own.
    std::lock_guard<std::mutex> lock(g_syslogMutex);
    openlog(record.ident.c_str(), LOG_PID, LOG_USER);
    syslog(record.priority, record.format, record.argument.c_str());
    closelog();
}

}  // namespace platform
