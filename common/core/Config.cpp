#include "common/core/Config.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <sstream>
#include <string_view>

#include "common/utils/IniFileParser.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"
#include "common/utils/StringUtils.h"

namespace {

const wchar_t* const kPlainSections[] = {L"server", L"storage", L"logging", L"update"};
const wchar_t* const kNamedSectionTypes[] = {L"winlog", L"filelog", L"parser", L"scriptlog", L"common"};
const wchar_t kForbiddenSectionChars[] = L",;:{}~!@#$%^&*()?<>[]'\"";

template <size_t N>
bool IsOneOf(std::wstring_view name, const wchar_t* const (&table)[N]) {
    return std::find(std::begin(table), std::end(table), name) != std::end(table);
}

const wchar_t* YesNo(bool value) { return value ? L"yes" : L"no"; }

// Reads an int as a stream in the classic locale would: blanks around the number, an optional
// sign, decimal digits, nothing else; a number that does not fit fails.
bool ParseInt(std::wstring_view text, int& result) {
    const auto blank = [](wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); };
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && blank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    const size_t firstDigit = i;
    constexpr std::int64_t kLimit = std::int64_t(1) << 31;
    std::int64_t magnitude = 0;
    for (; i < n && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Saturate past the limit so that long digit runs cannot overflow the accumulator.
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - L'0');
    }
    if (i == firstDigit) return false;
    while (i < n && blank(text[i])) ++i;
    if (i != n) return false;
    if (magnitude > (negative ? kLimit : kLimit - 1)) return false;
    result = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

template <class TreeT>
TreeT* FindFirstChild(TreeT& parent, const std::wstring& key) {
    const auto range = parent.equal_range(key);
    if (range.first == range.second) return nullptr;
    if (std::next(range.first) == range.second) return &range.first->second;
    // Several children share the name: the first in the node's own order counts.
    for (auto& child : parent) {
        if (child.first == key) return &child.second;
    }
    return nullptr;
}

// The key node a typed getter reads, or null after reporting why the default is used: a
// missing section or key only in Verbose mode, a missing custom section always.
template <class Param>
const Config::Tree* FindParamKey(const Config::Tree& root, const std::wstring& customName, const Param& param) {
    const bool verbose = param.mode == ParamLogMode::Verbose;
    const Config::Tree* section = Config::FindChild(root, param.section);
    if (!section) {
        if (verbose) {
            LOG_WARNING << L"Cannot find section for " << param.section << L"." << param.key
                        << L" in config. Using default: " << param.defaultValue;
        }
        return nullptr;
    }
    if (!customName.empty()) {
        section = Config::FindChild(*section, customName);
        if (!section) {
            LOG_WARNING << L"Cannot find section for " << param.section << L"|" << customName << L"." << param.key
                        << L" in config. Using default: " << param.defaultValue;
            return nullptr;
        }
    }
    const Config::Tree* key = Config::FindChild(*section, param.key);
    if (!key && verbose) {
        LOG_TRACE << L"Configuration key " << param.section << L"." << param.key
                  << L" is not specified. Using default: " << param.defaultValue;
    }
    return key;
}

}  // namespace

Config::Config(const std::string& text) {
    Tree tree;
    ParseIni(text, tree);
    _tree.swap(tree);
}

void Config::ParseIni(const std::string& text, Tree& tree) {
    try {
        std::wistringstream in(utf8_to_wstring(text));
        IniFileParser parser(in, tree, &Config::CheckSectionName);
    } catch (const std::exception& e) {
        LOG_ERROR << L"Cannot parse config: " << utf8_to_wstring(e.what());
    }
}

const Config::Tree* Config::FindChild(const Tree& parent, const std::wstring& key) {
    return FindFirstChild(parent, key);
}

Config::Tree* Config::FindChild(Tree& parent, const std::wstring& key) { return FindFirstChild(parent, key); }

int Config::GetInt(const std::wstring& customName, const IntParam& param) const {
    const bool verbose = param.mode == ParamLogMode::Verbose;
    const Tree* key = FindParamKey(_tree, customName, param);
    if (!key) return param.defaultValue;

    const std::wstring& text = key->data();
    std::wostringstream defaultText;
    if (verbose) defaultText << L". Using default: " << param.defaultValue;
    int value = 0;
    if (!ParseInt(text, value)) {
        if (text.empty()) {
            LOG_WARNING << L"Config param " << param.section << L"." << param.key << L" is empty" << defaultText.str();
        } else {
            LOG_WARNING << L"Wrong value is specified for config param " << param.section << L"." << param.key
                        << L". The value should be an integer in range (" << param.minValue << L"," << param.maxValue
                        << L")" << defaultText.str();
        }
        return param.defaultValue;
    }
    if (value < param.minValue || value > param.maxValue) {
        if (param.mode == ParamLogMode::Secret) {
            LOG_WARNING << L"Config param " << param.section << L"." << param.key << L" is out of range ("
                        << param.minValue << L"," << param.maxValue << L")";
        } else {
            LOG_WARNING << L"Config param " << param.section << L"." << param.key << L" = " << value
                        << L" is out of range (" << param.minValue << L"," << param.maxValue << L")"
                        << defaultText.str();
        }
        return param.defaultValue;
    }
    if (param.mode != ParamLogMode::Secret) {
        LOG_TRACE << L"Read config param " << param.section << L"." << param.key << L" = " << value;
    }
    return value;
}

std::wstring Config::GetString(const std::wstring& customName, const StringParam& param) const {
    const Tree* key = FindParamKey(_tree, customName, param);
    if (!key) return param.defaultValue;
    const std::wstring& value = key->data();
    if (value.empty()) {
        LOG_WARNING << L"Config param " << param.section << L"." << param.key << L" is empty. Using default: "
                    << param.defaultValue;
        return param.defaultValue;
    }
    if (param.mode != ParamLogMode::Secret) {
        LOG_TRACE << L"Read config param " << param.section << L"." << param.key << L" = " << value;
    }
    return value;
}

bool Config::GetBool(const BoolParam& param) const {
    const bool verbose = param.mode == ParamLogMode::Verbose;
    const Tree* section = FindChild(_tree, param.section);
    if (!section) {
        if (verbose) {
            LOG_WARNING << L"Cannot find section for " << param.section << L"." << param.key
                        << L" in config. Using default: " << YesNo(param.defaultValue);
        }
        return param.defaultValue;
    }
    return ReadBool(param.GetKey(), *section, param.section, verbose);
}

bool Config::ReadBool(const BoolKey& key, const Tree& section, const std::wstring& sectionName, bool log) {
    const Tree* node = FindChild(section, key.key);
    if (!node) {
        if (key.mode == ParamLogMode::Verbose) {
            LOG_TRACE << L"Configuration key " << sectionName << L"." << key.key
                      << L" is not specified. Using default: " << YesNo(key.defaultValue);
        }
        return key.defaultValue;
    }
    std::wstring value = node->data();
    AsciiToLower(value);
    const bool isTrue = value == L"1" || value == L"yes";
    if (isTrue || value == L"0" || value == L"no") {
        if (log && key.mode != ParamLogMode::Secret) {
            LOG_TRACE << L"Read config param " << sectionName << L"." << key.key << L" = " << value;
        }
        return isTrue;
    }
    if (log) {
        LOG_WARNING << L"Invalid value for key '" << key.key << L"' in section [" << sectionName
                    << L"]. Only 'yes', 1, 'no' or 0 are acceptable. Using default: " << YesNo(key.defaultValue);
    }
    return key.defaultValue;
}

bool Config::CheckSectionName(const std::wstring& name, std::wstring& reason) {
    if (name.find_first_of(kForbiddenSectionChars) != std::wstring::npos) {
        reason = std::wstring(L"Section name cannot contain following characters: ") + kForbiddenSectionChars + L".";
        return false;
    }
    return CheckSectionType(name, reason);
}

bool Config::CheckSectionType(const std::wstring& name, std::wstring& reason) {
    const std::wstring_view whole(name);
    const size_t bar = whole.find(L'|');
    if (bar == std::wstring_view::npos) {
        const std::wstring trimmed(IniFileParser::Trim(whole));
        if (IsOneOf(trimmed, kPlainSections)) return true;
        if (IsOneOf(trimmed, kNamedSectionTypes)) {
            reason = L"Section '" + trimmed + L"' should have custom name delimited by " + L"|" + L" character.";
        } else {
            reason = L"Unknown section '" + trimmed + L"'.";
        }
        return false;
    }
    const std::wstring type(IniFileParser::Trim(whole.substr(0, bar)));
    if (IsOneOf(type, kPlainSections)) {
        reason = L"Section '" + type + L"' cannot contain " + L"|" + L" character.";
        return false;
    }
    if (!IsOneOf(type, kNamedSectionTypes)) {
        reason = L"Unknown section '" + type + L"'.";
        return false;
    }
    const std::wstring_view rest = whole.substr(bar + 1);
    if (rest.find(L'|') != std::wstring_view::npos) {
        reason = std::wstring(L"Section name can contain only one ") + L"|" + L" character.";
        return false;
    }
    const std::wstring custom(IniFileParser::Trim(rest));
    if (custom.empty()) {
        reason = L"No custom name mentioned for section '" + type + L"'.";
        return false;
    }
    const bool emptyPart = custom.front() == L'.' || custom.back() == L'.' || custom.find(L"..") != std::wstring::npos;
    if (emptyPart) {
        reason = L"Section custom name '" + custom + L"' contains empty parts.";
        return false;
    }
    return true;
}

std::wstring GetCustomNameParent(const std::wstring& sectionName) {
    const std::wstring_view whole(sectionName);
    const size_t bar = whole.find(L'|');
    const std::wstring_view custom =
        IniFileParser::Trim(bar == std::wstring_view::npos ? whole : whole.substr(bar + 1));
    const size_t dot = custom.rfind(L'.');
    return dot == std::wstring_view::npos ? std::wstring() : std::wstring(custom.substr(0, dot));
}
