#include "common/parsers/ParserTrace.h"

#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

std::wstring EscapeForTrace(std::string_view text) {
    const std::wstring wide = utf8_to_wstring(text.data(), text.size());
    std::wstring escaped;
    escaped.reserve(wide.size() + 8);
    for (wchar_t c : wide) {
        switch (c) {
        case L'"':
            escaped += L"\\\"";
            break;
        case L'\r':
            escaped += L"\\r";
            break;
        case L'\n':
            escaped += L"\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void TraceParserInput(const BaseParser& parser, std::string_view text, const std::string& context) {
    if (context.empty()) {
        LOG_TRACE << L"Running parser '" << parser.GetName() << L"' on input msg \"" << EscapeForTrace(text) << L'"';
    } else {
        LOG_TRACE << L"Running parser '" << parser.GetName() << L"' on '" << context << L"' value: \""
                  << EscapeForTrace(text) << L'"';
    }
}

void TraceParserResult(const BaseParser& parser, const FieldList& fields) {
    if (fields.empty()) {
        LOG_TRACE << L"Parser '" << parser.GetName() << L"' return empty fields list.";
        return;
    }
    std::wstring list;
    for (const Field& field : fields) {
        if (!list.empty()) list += L", ";
        list += utf8_to_wstring(field.name);
        list += L'=';
        switch (field.value.GetType()) {
        case Value::Empty:
            list += L'"' + EscapeForTrace(field.span) + L'"';
            break;
        case Value::String:
            list += L'"' + EscapeForTrace(field.value.GetString()) + L'"';
            break;
        default:
            list += utf8_to_wstring(field.value.ToTraceString());
        }
    }
    LOG_TRACE << L"Parser '" << parser.GetName() << L"' return the following fields: " << list;
}

HintStream QuotedInputDiagnostic(const BaseParser& parser, std::wstring_view shown, int column,
                                 const std::wstring& hint) {
    HintStream stream;
    stream << L"Parser '" << parser.GetName() << L"' error:" << HintStream::NewLine << HintStream::NewLine
           << L"Failed to parse the following input:" << HintStream::NewLine << HintStream::NewLine << L'"' << shown
           << L'"';
    stream.WriteMarker(HintMarker(column, hint));
    stream << HintStream::NewLine << HintStream::NewLine;
    return stream;
}
