#include "common/utils/FeatureSwitch.h"

#include <cstdlib>
#include <cstring>

namespace {

// The process locale is "C": only ASCII letters change case and only ASCII white space counts.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSpaceAscii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The longest value that is read: a value and its terminator must fit in 128 bytes.
constexpr size_t kMaxValueLength = 127;

const char kMasterSwitch[] = "QUOLLA_AGENT_ALL_FEATURES_ENABLED";

}  // namespace

bool IsFeatureValueOn(const std::string& value) {
    static const char kOn[] = "ON";
    if (value.size() != sizeof kOn - 1) return false;
    for (size_t i = 0; i < value.size(); ++i) {
        if (UpperAscii(value[i]) != kOn[i]) return false;
    }
    return true;
}

bool IsEnvFlagOn(const char* variableName) {
    const char* raw = std::getenv(variableName);
    if (raw == nullptr) return false;
    const size_t length = std::strlen(raw);
    if (length > kMaxValueLength) return false;

    size_t begin = 0;
    size_t end = length;
    while (begin < end && IsSpaceAscii(raw[begin])) ++begin;
    while (end > begin && IsSpaceAscii(raw[end - 1])) --end;
    const std::string value(raw + begin, end - begin);
    return value == "1" || IsFeatureValueOn(value);
}

bool IsFeatureEnabled(const char* featureName) {
    std::string variable = std::string("QUOLLA_AGENT_") + featureName;
    for (char& c : variable) c = UpperAscii(c);
    return IsEnvFlagOn(variable.c_str()) || IsEnvFlagOn(kMasterSwitch);
}

const bool g_jsonParserFeature = IsFeatureEnabled("JSONParser_Feature");
const bool g_scriptedInputFeature = IsFeatureEnabled("ScriptedInput");
