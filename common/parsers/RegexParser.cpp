#include "common/parsers/RegexParser.h"

#include "common/core/Event.h"
#include "common/parsers/ParserText.h"
#include "common/platform/TextClass.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <stdexcept>

namespace {

// The index of `byteOffset` in the wide form of the UTF-8 text, where a marker must stand.
int WideColumn(const std::string& text, size_t byteOffset) {
    return static_cast<int>(utf8_to_wstring(text.data(), byteOffset).size());
}

}  // namespace

std::shared_ptr<BaseParser> RegexParser::Clone() const { return std::make_shared<RegexParser>(*this); }

void RegexParser::Configure(Configurator& configurator) {
    FieldParser::Configure(configurator);
    std::wstring value;
    if (configurator.GetOption(L"format", value)) ConfigureFormat(value);
}

void RegexParser::ConfigureFormat(const std::wstring& value) {
    _format = wstring_to_utf8(value);
    _fieldNames.clear();
    _captureNames.clear();
    _groupNumbers.clear();
    _regex.reset();

    auto regex = std::make_shared<boost::regex>();
    try {
        regex->imbue(platform::TextStdLocale());
        regex->assign(_format);
    } catch (const std::runtime_error& e) {
        throw ConfigError(L"Invalid regex format received: ", L"format", e.what());
    }
    _regex = std::move(regex);

    // The names of the groups, in the order they are written; look-behind assertions (?<= and
    // (?<! are not groups.
    size_t position = 0;
    do {
        const size_t open = _format.find("(?<", position);
        if (open == std::string::npos) {
            if (!_captureNames.empty()) break;
            throw ConfigError(L"Error in ", L"format", "Cannot find any capture name in the format.");
        }
        const size_t start = open + 3;
        if (start < _format.size() && (_format[start] == '=' || _format[start] == '!')) {
            position = start + 1;
            continue;
        }
        const size_t close = _format.find('>', start);
        if (close == std::string::npos) {
            throw ConfigError(L"Error in ", L"format", "", _format, WideColumn(_format, start),
                              L"Cannot find closing '>' character of the captured name.");
        }
        const std::wstring wide = utf8_to_wstring(_format.data() + start, close - start);
        const std::wstring_view trimmed = TrimWhiteSpace(wide);
        const std::string captureName = wstring_to_utf8(trimmed.data(), trimmed.size());
        _captureNames.push_back(captureName);
        std::string fieldName = utf8_to_lower(captureName);
        std::string error;
        if (!fieldName.empty() && !ValidateFieldName(fieldName, &error)) {
            throw ConfigError(L"Error in ", L"format", "", _format, WideColumn(_format, start), utf8_to_wstring(error));
        }
        _fieldNames.push_back(std::move(fieldName));
        position = close + 1;
    } while (position < _format.size());

    const auto names = _regex->get_named_subs();
    for (const std::string& name : _captureNames) {
        std::vector<int>& numbers = _groupNumbers.emplace_back();
        const auto range = names->equal_range(name.data(), name.data() + name.size());
        for (auto it = range.first; it != range.second; ++it) numbers.push_back(it->index);
    }
}

void RegexParser::Validate() const {
    if (_format.empty()) throw ConfigError(L"Missed required ", L"format", "");
    if (_fieldNames.empty()) {
        throw ConfigError(L"Error in ", L"format",
                          "Format doesn't contain named capture groups. Cannot use such formats.");
    }
}

FieldList RegexParser::Parse(std::string_view text) const {
    FieldList fields;
    if (text.empty() || !_regex) return fields;

    const char* const begin = text.data();
    // Kept per thread so that its array of groups is not allocated for every entry.
    thread_local boost::match_results<const char*> match;
    bool found = false;
    try {
        found = boost::regex_search(begin, begin + text.size(), match, *_regex);
    } catch (const std::runtime_error& e) {
        // The library's limit on backtracking (or on its memory for it) ended the search.
        if (_debug) {
            ORVA_LOG_SUPPRESSED(Logger::Warning)
                << "Gave up matching the input against the format: " << e.what() << ". Format: " << _format;
        }
        return fields;
    }
    if (!found) {
        if (_debug) ORVA_LOG_SUPPRESSED(Logger::Warning) << "Received input doesn't match the format: " << _format;
        return fields;
    }

    for (size_t i = 0; i < _groupNumbers.size(); ++i) {
        // Of groups sharing a name, the first that took part, as a lookup by name gives it.
        for (const int number : _groupNumbers[i]) {
            const boost::sub_match<const char*>& group = match[number];
            if (!group.matched) continue;
            fields.emplace_back(_fieldNames[i],
                                std::string_view(group.first, static_cast<size_t>(group.second - group.first)));
            break;
        }
    }
    return fields;
}
