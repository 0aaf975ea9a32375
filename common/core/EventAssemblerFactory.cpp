#include "common/core/EventAssemblerFactory.h"

#include "common/json/JsonMsg.h"
#include "common/json/RapidJson.h"
#include "common/parsers/ParserManager.h"
#include "common/utils/HintStream.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <algorithm>
#include <exception>
#include <sstream>

namespace {

std::wstring ReadKey(const Config::Tree& section, const wchar_t* key) {
    const Config::Tree* child = Config::FindChild(section, key);
    return child != nullptr ? child->data() : std::wstring();
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }

bool IsSeparator(wchar_t c) { return c == L';' || c == L','; }

bool HasTag(const TagList& tags, const std::string& name) {
    return std::any_of(tags.begin(), tags.end(), [&](const auto& tag) { return tag.first == name; });
}

}  // namespace

std::unique_ptr<EventAssembler> EventAssemblerFactory::CreateEventAssembler(const Config::Tree& section,
                                                                            const std::wstring& sectionName) {
    TagList tags;
    try {
        tags = ReadTags(ReadKey(section, L"tags"), sectionName);
    } catch (const std::exception& error) {
        LOG_WARNING << L"Invalid '" << L"tags" << L"' value in section [" << sectionName << L"]. " << error.what();
        tags.clear();
    }

    std::vector<std::string> excludeFields;
    try {
        excludeFields = ReadExcludeFields(ReadKey(section, L"exclude_fields"), sectionName);
    } catch (const std::exception& error) {
        LOG_WARNING << L"Invalid '" << L"exclude_fields" << L"' value in section [" << sectionName << L"]. "
                    << error.what();
        excludeFields.clear();
    }

    ExprNodePtr whitelist = CompileFilter(sectionName, L"whitelist", ReadKey(section, L"whitelist"));
    ExprNodePtr blacklist = CompileFilter(sectionName, L"blacklist", ReadKey(section, L"blacklist"));

    std::unique_ptr<ParseExecutor> parser;
    const std::wstring parserName = ReadKey(section, L"parser");
    if (!parserName.empty()) {
        parser = ParserManager::CreateParseExecutor(parserName, GetCustomNameParent(sectionName));
        if (!parser && (whitelist || blacklist)) {
            LOG_WARNING << L"Filter may not function properly for section [" << sectionName
                        << L"] due to parser misconfiguration.";
        }
    }

    for (const std::string& name : excludeFields) {
        const auto tag = std::find_if(tags.begin(), tags.end(), [&](const auto& t) { return t.first == name; });
        if (tag == tags.end()) continue;
        LOG_WARNING << L"Field '" << name << L"' specified in both '" << L"tags" << L"' and '" << L"exclude_fields"
                    << L"' options, and will be excluded from events.";
        tags.erase(tag);
    }

    return std::make_unique<EventAssembler>(std::move(tags), std::move(excludeFields), std::move(parser),
                                            std::move(whitelist), std::move(blacklist));
}

TagList EventAssemblerFactory::ReadTags(const std::wstring& text, const std::wstring& sectionName) {
    TagList tags;
    if (text.empty()) return tags;

    const std::string json = wstring_to_utf8(text);
    JsonDocument document;
    const rapidjson::ParseResult parsed = ParseJsonExactly(document, json);
    if (parsed.IsError()) {
        // The marker stands under the character, not the byte, where the error lies.
        const std::wstring before = utf8_to_wstring(json.data(), std::min(parsed.Offset(), json.size()));
        HintStream stream;
        stream << L"Improper JSON encoded 'tags' in section [" << sectionName << L"]," << HintStream::NewLine << text;
        stream.WriteMarker(
            HintMarker(static_cast<int>(before.size()), utf8_to_wstring(rapidjson::GetParseError_En(parsed.Code()))));
        LOG_ERROR << stream << L" Ignoring 'tags'.";
        return tags;
    }
    if (!document.IsObject()) {
        LOG_ERROR << L"Invalid '" << L"tags" << L"' value in section [" << sectionName
                  << L"]. Tags must be defined in JSON format."
                  << L" Ex: tags = {\"tag1_name\" : \"tag1_value\", \"tag2_name\" : \"tag2_value\"} ."
                  << L" Ignoring 'tags'.";
        return tags;
    }
    for (const auto& member : document.GetObject()) {
        if (member.value.IsObject() || member.value.IsArray()) {
            LOG_ERROR << L"Invalid '" << L"tags" << L"' value in section [" << sectionName
                      << L"]. Tag value cannot be object or array type." << L" Ignoring 'tags'.";
            return tags;
        }
    }

    for (const auto& member : document.GetObject()) {
        const std::string name = utf8_to_lower(std::string(member.name.GetString(), member.name.GetStringLength()));
        std::string error;
        if (!ValidateFieldName(name, &error)) {
            LOG_WARNING << L"Error while parsing 'tags' in section [" << sectionName << L"]: " << error
                        << L" Ignoring tag.";
            continue;
        }
        if (name == kFieldTimestamp) {
            LOG_WARNING << L"Error while parsing 'tags' in section [" << sectionName << L"]: " << L"'"
                        << kFieldTimestamp << L"' is not allowed to use as field name. Ignoring tag.";
            continue;
        }
        if (HasTag(tags, name)) {
            LOG_WARNING << L"Ignoring duplicated tag: " << name << L" in section [" << sectionName << L"].";
            continue;
        }
        tags.emplace_back(name, JsonToValue(member.value));
    }
    return tags;
}

std::vector<std::string> EventAssemblerFactory::ReadExcludeFields(const std::wstring& text,
                                                                  const std::wstring& sectionName) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < text.size()) {
        if (IsSeparator(text[at])) {
            LOG_WARNING << L"Empty field in section [" << sectionName << L"]. Ignoring field.";
            ++at;
            continue;
        }
        if (IsBlank(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        size_t last = end;
        while (last > at && IsBlank(text[last - 1])) --last;
        const std::string name = utf8_to_lower(wstring_to_utf8(text.substr(at, last - at)));
        at = end < text.size() ? end + 1 : end;

        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        std::string error;
        if (!ValidateFieldName(name, &error)) {
            LOG_WARNING << L"Error while parsing 'exclude_fields' in section [" << sectionName << L"]: " << error
                        << L" Ignoring the field.";
        } else if (name == kFieldText || name == kFieldTimestamp) {
            LOG_WARNING << L"Error while parsing 'exclude_fields' in section [" << sectionName << L"]: " << L"Field "
                        << name << L" cannot be excluded. Ignoring the field.";
        } else {
            names.push_back(name);
        }
    }
    return names;
}

ExprNodePtr EventAssemblerFactory::CompileFilter(const std::wstring& sectionName, const std::wstring& optionName,
                                                 const std::wstring& text) {
    if (text.empty()) return nullptr;
    try {
        std::wistringstream stream(text);
        ExprNodePtr expression = _parser.Parse(stream);
        if (expression->IsString()) {
            LOG_WARNING << L"Invalid '" << optionName << L"' value in section [" << sectionName
                        << L"]. Expected boolean type expression.";
            return nullptr;
        }
        return expression;
    } catch (const std::exception& error) {
        LOG_WARNING << L"Invalid '" << optionName << L"' value in section [" << sectionName << L"]. " << error.what();
        return nullptr;
    }
}
