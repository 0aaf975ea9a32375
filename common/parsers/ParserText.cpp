#include "common/parsers/ParserText.h"

#include "common/core/Event.h"
#include "common/platform/TextClass.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <wctype.h>

#include <stdexcept>

namespace {

bool IsKana(wchar_t c) { return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FF); }

bool IsSpace(wchar_t c) { return iswspace_l(static_cast<wint_t>(c), platform::TextLocale()) != 0; }

}  // namespace

std::wstring_view TrimWhiteSpace(std::wstring_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string SanitizeConfigFieldName(const BaseParser& parser, const std::wstring& name, const wchar_t* option) {
    std::wstring wide = name;
    for (wchar_t& c : wide) {
        if (c != L'_' && !IsKana(c) && !platform::IsCharAlphaNumeric(c)) c = L'_';
    }
    if (wide.empty() || (wide[0] != L'_' && !IsKana(wide[0]) && !platform::IsCharAlpha(wide[0]))) {
        wide.insert(wide.begin(), L'_');
    }
    std::string result = utf8_to_lower(wstring_to_utf8(wide));

    std::string error;
    if (!ValidateFieldName(result, &error)) {
        throw BaseParser::ConfigError(L"Error in ", option,
                                      "Invalid field name is specified in the configuration. " + error);
    }
    if (result != utf8_to_lower(wstring_to_utf8(name))) {
        LOG_TRACE << L"Field name '" << name << L"' specified in configuration option '" << option << L"' of parser '"
                  << parser.GetName() << L"' contains invalid characters. Renamed it to '" << result << L"'.";
    }
    return result;
}

std::wstring UnescapeDelimiters(const std::wstring& text) {
    using ConfigError = BaseParser::ConfigError;
    if (text.find_first_of(L"\n\t\v\b\r\f\a") != std::wstring::npos) {
        throw ConfigError(L"Error in ", L"delimiter",
                          "Invalid delimiter defined in the configuration. Non-escaped Escape Sequence Character "
                          "detected as a delimiter");
    }
    std::wstring result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'"' || c == L'\'') {
            throw ConfigError(
                L"Invalid delimiter. Double quote or single quote characters should be escaped by '\\' character.",
                L"delimiter", "");
        }
        if (c != L'\\') {
            result += c;
            continue;
        }
        if (++i == text.size()) {
            throw ConfigError(L"Invalid delimiter. Backslash without following character observed at the end of",
                              L"delimiter", "");
        }
        switch (text[i]) {
        case L'"':
            result += L'"';
            break;
        case L'\'':
            result += L'\'';
            break;
        case L'\\':
            result += L'\\';
            break;
        case L'a':
            result += L'\a';
            break;
        case L'b':
            result += L'\b';
            break;
        case L'f':
            result += L'\f';
            break;
        case L'n':
            result += L'\n';
            break;
        case L'r':
            result += L'\r';
            break;
        case L's':
            result += L' ';
            break;
        case L't':
            result += L'\t';
            break;
        case L'v':
            result += L'\v';
            break;
        default:
            throw ConfigError(L"Invalid escape character observed after backslash character.", L"delimiter", "");
        }
    }
    return result;
}

bool GetNonBlankOption(BaseParser::Configurator& configurator, const wchar_t* name, std::wstring& value) {
    if (!configurator.GetOption(name, value)) return false;
    value = std::wstring(TrimWhiteSpace(value));
    if (value.empty()) throw BaseParser::ConfigError(L"Invalid ", name, " empty value is not allowed.");
    return true;
}

size_t CharacterLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length < text.size() ? length : text.size();
}

void TrimLineEnd(std::string_view text, size_t& end) {
    if (end == 0 || end > text.size()) throw std::out_of_range("boost::string_ref::at");
    if (text[end - 1] != '\n') return;
    --end;
    if (end >= 1 && text[end - 1] == '\r') --end;
}

void AppendTimestampField(FieldList& fields, const ParsedValue& value) { fields.emplace_back("timestamp", value); }
