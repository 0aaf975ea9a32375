#include "importer/ConfigHelper.h"

#include "common/core/Config.h"
#include "common/core/Event.h"
#include "common/json/JsonMsg.h"
#include "common/json/RapidJson.h"
#include "common/platform/Console.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <stdexcept>
#include <type_traits>
#include <unordered_set>

namespace ConfigHelper {

namespace {

const wchar_t kTagsKey[] = L"tags";

// Parses and checks a tag text. Numbers are read exactly: a number written back must be the
// number that was read, or every merge would move it.
void ParseTagDocument(const std::wstring& text, JsonDocument& document) {
    const rapidjson::ParseResult parsed = ParseJsonExactly(document, wstring_to_utf8(text));
    if (parsed.IsError()) {
        throw std::runtime_error(std::string("JSON parsing error: ") + rapidjson::GetParseError_En(parsed.Code()));
    }
    if (!document.IsObject()) {
        throw std::runtime_error("Tags must be defined as JSON object");
    }
    for (const auto& member : document.GetObject()) {
        if (member.value.IsObject() || member.value.IsArray()) {
            throw std::runtime_error("Tag value cannot be object or array type");
        }
    }
}

void ReportTagProblem(const std::string& message) {
    LOG_WARNING << message;
    ConsoleWriteLine(message);
}

void SetSectionTags(Config::Tree& section, const std::wstring& text) {
    if (Config::Tree* tags = Config::FindChild(section, kTagsKey)) {
        tags->put_value(text);
    } else {
        section.push_back(Config::Tree::value_type(kTagsKey, Config::Tree(text)));
    }
}

std::wstring FormatTags(const TagList& tags) {
    std::wstring text = L"{ ";
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i != 0) text += L" , ";
        text += L'"';
        text += JsonEscape(utf8_to_wstring(tags[i].first));
        text += L"\" : ";
        text += TagValueText(tags[i].second);
    }
    text += L" }";
    return text;
}

}  // namespace

void ParseTags(const std::wstring& text) {
    if (text.empty()) return;
    JsonDocument document;
    ParseTagDocument(text, document);
}

void ValidateTags(TagList& tags, const std::wstring& text, const std::wstring& source, bool allowHostname) {
    if (text.empty()) return;

    std::unordered_set<std::string> taken;
    for (const auto& tag : tags) taken.insert(tag.first);

    JsonDocument document;
    ParseTagDocument(text, document);
    for (const auto& member : document.GetObject()) {
        const std::string written(member.name.GetString(), member.name.GetStringLength());
        std::string name = utf8_to_lower(written);

        std::string problem;
        std::string nameError;
        if (!(allowHostname && name == kFieldHostname) && !ValidateFieldName(name, &nameError)) {
            problem = nameError + " Ignoring tag.";
        } else if (name == kFieldTimestamp) {
            problem = std::string("'") + kFieldTimestamp + "' is not allowed to use as field name. Ignoring tag.";
        } else if (taken.count(name) != 0) {
            problem = "Ignoring duplicated tag: " + written + " from " + wstring_to_utf8(source) + ".";
        }
        if (!problem.empty()) {
            ReportTagProblem(problem);
            continue;
        }
        taken.insert(name);
        tags.emplace_back(std::move(name), JsonToValue(member.value));
    }
}

void AddTagsToSections(const std::wstring& text, Config& manifest) {
    TagList incoming;
    ValidateTags(incoming, text, L"command line tags", true);

    Config::Tree* filelog = Config::FindChild(manifest.GetTree(), L"filelog");
    if (filelog == nullptr) return;
    for (auto& [sectionName, section] : *filelog) {
        const Config::Tree* tagsNode = Config::FindChild(section, kTagsKey);
        const std::wstring own = tagsNode != nullptr ? tagsNode->data() : std::wstring();
        if (own.empty()) {
            SetSectionTags(section, text);
            continue;
        }
        try {
            ParseTags(own);
        } catch (const std::exception& error) {
            ReportTagProblem(wstring_to_utf8(L"Warning: Invalid tags are set for section <" + sectionName +
                                             L">, section tags will be ignored. Error: ") +
                             error.what());
            SetSectionTags(section, text);
            continue;
        }
        TagList merged = incoming;
        ValidateTags(merged, own, L"<" + sectionName + L"> section tags", false);
        SetSectionTags(section, FormatTags(merged));
    }
}

std::wstring JsonEscape(const std::wstring& text) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring escaped;
    escaped.reserve(text.size());
    for (const wchar_t c : text) {
        if (c == L'\\' || c == L'"') {
            escaped += L'\\';
            escaped += c;
        } else if (static_cast<std::make_unsigned_t<wchar_t>>(c) < 0x20) {
            escaped += L"\\u00";
            escaped += kHex[(c >> 4) & 0xF];
            escaped += kHex[c & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::wstring TagValueText(const Value& value) {
    switch (value.GetType()) {
    case Value::Empty:
        return L"null";
    case Value::String:
        return L'"' + JsonEscape(utf8_to_wstring(value.GetString())) + L'"';
    default:
        return value.ToWString();
    }
}

}  // namespace ConfigHelper
