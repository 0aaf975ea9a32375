#include "common/parsers/ValueParser.h"

#include "common/parsers/ParserTrace.h"
#include "common/utils/Logger.h"

FieldList ValueParser::Execute(std::string_view text, const std::string& context) const {
    if (_debug) TraceParserInput(*this, text, context);
    ParsedValue parsed = Parse(text);
    if (_debug) {
        std::wstring shown;
        for (wchar_t c : parsed.value.ToWString()) {
            if (c == L'"') shown += L'\\';
            shown += c;
        }
        LOG_TRACE << L"Parser '" << _name << L"' return the following value: \"" << shown << L'"';
    }
    FieldList fields;
    if (parsed.value.GetType() != Value::Empty) fields.emplace_back(context, std::move(parsed));
    return fields;
}
