#include "common/parsers/BaseParser.h"

#include "common/json/RapidJson.h"
#include "common/parsers/ParserText.h"
#include "common/utils/StringConv.h"
#include "common/utils/StringUtils.h"

#include <algorithm>

bool BaseParser::Configurator::GetBoolOption(const std::wstring& name, bool defaultValue) {
    std::wstring value;
    if (!GetOption(name, value)) return defaultValue;
    AsciiToLower(value);
    if (value == L"1" || value == L"yes") return true;
    if (value == L"0" || value == L"no") return false;
    throw ConfigError(L"Error in ", name, "Only 'yes', 1, 'no' or 0 are acceptable.");
}

bool BaseParser::Configurator::GetJsonObjectOption(const std::wstring& name,
                                                   std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
    std::wstring value;
    if (!GetOption(name, value)) return false;
    pairs.clear();

    const std::string text = wstring_to_utf8(value);
    JsonDocument document;
    if (document.Parse(text).IsError()) {
        throw ConfigError(L"Error in ", name, rapidjson::GetParseError_En(document.GetParseError()));
    }
    if (!document.IsObject()) throw ConfigError(L"Error in ", name, "JSON object expected.");
    for (const auto& member : document.GetObject()) {
        const std::string memberName(member.name.GetString(), member.name.GetStringLength());
        if (!member.value.IsString()) {
            throw ConfigError(L"Error in ", name, "Value of '" + memberName + "' is not a string.");
        }
        pairs.emplace_back(utf8_to_wstring(memberName),
                           utf8_to_wstring(member.value.GetString(), member.value.GetStringLength()));
    }
    return true;
}

bool BaseParser::Configurator::GetListOption(const std::wstring& name, std::vector<std::string>& items) {
    std::wstring value;
    if (!GetOption(name, value)) return false;
    items.clear();
    if (value.empty()) return true;

    const std::wstring_view text(value);
    size_t begin = 0;
    while (true) {
        const size_t end = text.find_first_of(L";,", begin);
        const std::wstring_view piece = TrimWhiteSpace(text.substr(begin, end - begin));
        std::string item = utf8_to_lower(wstring_to_utf8(piece.data(), piece.size()));
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
        if (end == std::wstring_view::npos) break;
        begin = end + 1;
    }
    return true;
}
