#include "common/parsers/FieldParser.h"

#include "common/core/Event.h"
#include "common/parsers/ParserTrace.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace {

bool IsTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view TrimBytes(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsTrimSpace(text[begin])) ++begin;
    while (end > begin && IsTrimSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Whether `p` points at one of the bytes of `owner` (pointers into different objects are
// ordered with std::less, which is total).
bool PointsInto(const char* p, const std::string& owner) {
    const std::less<const char*> before;
    return !before(p, owner.data()) && before(p, owner.data() + owner.size());
}

}  // namespace

FieldParser::FieldParser(const FieldParser& other)
    : BaseParser(other),
      _fieldDecoder(other._fieldDecoder),
      _nextParser(other._nextParser),
      _fieldRename(other._fieldRename) {}

void FieldParser::Configure(Configurator& configurator) {
    BaseParser::Configure(configurator);

    std::wstring value;
    if (configurator.GetOption(L"next_parser", value)) _nextParser = configurator.GetParser(value);

    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (configurator.GetJsonObjectOption(L"field_decoder", pairs)) {
        _fieldDecoder.clear();
        for (const auto& [field, parserName] : pairs) {
            const std::string name = utf8_to_lower(wstring_to_utf8(field));
            std::string error;
            if (!ValidateFieldName(name, &error)) throw ConfigError(L"Error in ", L"field_decoder", error);
            _fieldDecoder[name] = configurator.GetParser(parserName);
        }
    }

    std::vector<std::string> items;
    if (configurator.GetListOption(L"exclude_fields", items)) _excludeFields = NameSet(items.begin(), items.end());

    if (configurator.GetJsonObjectOption(L"field_rename", pairs)) {
        _fieldRename.clear();
        for (const auto& [oldWide, newWide] : pairs) {
            std::string oldName = utf8_to_lower(wstring_to_utf8(oldWide));
            if (_excludeFields.count(oldName) != 0) {
                LOG_WARNING << L"Field '" << oldName << L"' specified in both '" << L"exclude_fields" << L"' and '"
                            << L"field_rename" << L"' options for '" << _name
                            << L"' parser. The field will be excluded.";
                continue;
            }
            std::string newName = utf8_to_lower(wstring_to_utf8(newWide));
            std::string error;
            if (!ValidateFieldName(newName, &error)) throw ConfigError(L"Error in ", L"field_rename", error);
            _fieldRename[std::move(oldName)] = std::move(newName);
        }
    }
}

FieldList FieldParser::Execute(std::string_view text, const std::string& context) const {
    if (_debug) TraceParserInput(*this, text, context);
    FieldList fields = Parse(text);
    TrimFieldValues(fields);
    if (_debug) TraceParserResult(*this, fields);

    FieldList decoded;
    if (!_fieldDecoder.empty()) DecodeFields(fields, decoded);

    if (!_excludeFields.empty()) {
        for (auto it = fields.begin(); it != fields.end();) {
            if (_excludeFields.count(it->name) == 0) {
                ++it;
                continue;
            }
            if (_debug) LOG_TRACE << L"Field '" << it->name << L"' excluded by '" << _name << L"' parser.";
            it = fields.erase(it);
        }
    }

    // Splicing moves list nodes, never the strings in them, so spans into decoded strings hold.
    fields.splice(fields.end(), decoded);

    if (!_fieldRename.empty()) {
        for (Field& field : fields) {
            const auto found = _fieldRename.find(field.name);
            if (found == _fieldRename.end()) continue;
            if (_debug) LOG_TRACE << L"Field '" << field.name << L"' renamed to '" << found->second << L"'";
            field.name = found->second;
        }
    }

    if (_nextParser) {
        FieldList next = _nextParser->Execute(text, context);
        fields.splice(fields.end(), next);
    }
    return fields;
}

void FieldParser::DecodeFields(FieldList& fields, FieldList& decoded) const {
    for (Field& field : fields) {
        const auto found = _fieldDecoder.find(field.name);
        if (found == _fieldDecoder.end()) continue;
        const BaseParser& decoder = *found->second;

        const std::string* owner = nullptr;  // the field's string, when decoded spans may point into it
        std::string_view input;
        if (field.value.GetType() == Value::String) {
            owner = &field.value.GetString();
            input = *owner;
        } else if (field.value.GetType() == Value::Empty && !field.span.empty()) {
            input = field.span;
        } else {
            if (_debug) {
                LOG_TRACE << L"Cannot execute nested parser on field '" << field.name << L"'. The field value type is '"
                          << field.value.GetTypeName() << L"'.";
            }
            continue;
        }

        FieldList result = decoder.Execute(input, field.name);
        if (!_excludeFields.empty()) {
            if (owner != nullptr && _excludeFields.count(field.name) != 0) {
                DetachSpans(*owner, result.begin(), result.end());
            }
            ExcludeDecodedFields(result, decoder);
        }

        if (result.size() == 1 && result.front().name == field.name) {
            // The field takes the decoded value in place; its old string goes, so nothing may
            // keep pointing into it.
            if (owner != nullptr) DetachSpans(*owner, result.begin(), result.end());
            field.value = std::move(result.front().value);
            field.span = result.front().span;
        } else {
            decoded.splice(decoded.end(), result);
        }
    }
}

void FieldParser::ExcludeDecodedFields(FieldList& result, const BaseParser& decoder) const {
    for (auto it = result.begin(); it != result.end();) {
        if (_excludeFields.count(it->name) == 0) {
            ++it;
            continue;
        }
        if (_debug) {
            LOG_TRACE << L"Field '" << it->name << L"' returned by '" << decoder.GetName() << L"' excluded by '"
                      << _name << L"' parser.";
        }
        if (it->value.GetType() == Value::String) DetachSpans(it->value.GetString(), std::next(it), result.end());
        it = result.erase(it);
    }
}

void FieldParser::TrimFieldValues(FieldList& fields) {
    for (Field& field : fields) {
        if (field.value.GetType() == Value::Empty) {
            if (!field.span.empty()) field.span = TrimBytes(field.span);
        } else if (field.value.GetType() == Value::String) {
            const std::string& text = field.value.GetString();
            const std::string_view trimmed = TrimBytes(text);
            if (trimmed.size() != text.size()) {
                field.value = Value(std::string(trimmed));
                field.span = {};
            }
        }
    }
}

void FieldParser::DetachSpans(const std::string& owner, FieldList::iterator first, FieldList::iterator last) {
    for (auto it = first; it != last; ++it) {
        if (it->span.empty() || !PointsInto(it->span.data(), owner)) continue;
        if (it->value.GetType() == Value::Empty) it->value = Value(std::string(it->span));
        it->span = {};
    }
}
