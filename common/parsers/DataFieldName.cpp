#include "common/parsers/DataFieldName.h"

#include "common/core/Event.h"

#include <string_view>

namespace {

// The longest name an event keeps, in UTF-16 units (one per ASCII character).
constexpr size_t kMaxNameLength = 64;

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiNameChar(unsigned char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

bool IsReserved(std::string_view name) {
    for (const char* reserved : kReservedFieldNames) {
        if (name == reserved) return true;
    }
    return false;
}

// The rewrite of an ASCII name under the same rules (anything but letters, digits and '_'
// becomes '_', then a leading '_' when it begins with a digit, lower case); false when the name
// is not plain ASCII or the result would be refused, which the general path then reports (the
// rewrite is idempotent, so a name left half-done gives the general path the same result).
bool QuickSanitize(std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    if (name[0] >= '0' && name[0] <= '9') {
        if (name.size() == kMaxNameLength) return false;
        name.insert(name.begin(), '_');
    }
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!IsAsciiNameChar(u)) {
            c = '_';
        } else if (u >= 'A' && u <= 'Z') {
            c = static_cast<char>(u - 'A' + 'a');
        }
    }
    return !IsReserved(name);
}

}  // namespace

bool SanitizeDataFieldName(std::string& name, std::string* error) {
    if (QuickSanitize(name)) return true;
    return SanitizeFieldName(name, error);
}
