#include "common/parsers/LTSVParser.h"

#include "common/parsers/DataFieldName.h"
#include "common/parsers/ParserText.h"
#include "common/parsers/ParserTrace.h"
#include "common/utils/HintStream.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <string>

namespace {

bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

bool IsValidLabel(std::string_view label) {
    if (label.empty()) return false;
    for (const char c : label) {
        if (!IsLabelChar(c)) return false;
    }
    return true;
}

// The entry as the diagnostic shows it: one character per byte, TAB as "<TAB>", CR and LF as
// \r and \n; and the column at which the byte at `offset` stands in that text, counting the
// opening double quote.
std::wstring ShownInput(std::string_view text, size_t offset, int& column) {
    std::wstring shown;
    shown.reserve(text.size() + 16);
    column = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t before = shown.size();
        if (c == '\t') {
            shown += L"<TAB>";
        } else {
            shown += static_cast<wchar_t>(c);
        }
        if (i < offset) column += static_cast<int>(shown.size() - before);
    }
    EscapeLineBreaks(shown);
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') ++column;
    }
    return shown;
}

enum class Failure { EmptyLabel, InvalidLabel, RefusedLabel, DuplicateLabel };

std::wstring Widen(std::string_view ascii) { return utf8_to_wstring(ascii.data(), ascii.size()); }

// The parser input diagnostic: the entry with a caret under the offending label. Each failure
// has a statement of its own, so that each keeps its own suppression of repeats.
void ReportFailure(const BaseParser& parser, Failure failure, std::string_view text, size_t labelStart,
                   std::string_view label, const std::string& error) {
    std::wstring hint;
    switch (failure) {
    case Failure::EmptyLabel:
        hint = L"Empty label detected in the log.";
        break;
    case Failure::InvalidLabel:
        hint = L"Invalid label '" + Widen(label) + L"' detected in the log.";
        break;
    case Failure::RefusedLabel:
        hint = L"Invalid label detected in the log: " + Widen(error);
        break;
    case Failure::DuplicateLabel:
        hint = L"Duplicate label '" + Widen(label) + L"' detected in the log.";
        break;
    }
    int column = 0;
    const std::wstring shown = ShownInput(text, labelStart, column);
    const HintStream stream = QuotedInputDiagnostic(parser, shown, column, hint);
    switch (failure) {
    case Failure::EmptyLabel:
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        break;
    case Failure::InvalidLabel:
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        break;
    case Failure::RefusedLabel:
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        break;
    case Failure::DuplicateLabel:
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        break;
    }
}

// A failure rejects the whole entry.
FieldList Reject(const BaseParser& parser, Failure failure, std::string_view text, size_t labelStart,
                 std::string_view label, const std::string& error = std::string()) {
    if (parser.IsDebug()) ReportFailure(parser, failure, text, labelStart, label, error);
    return FieldList();
}

}  // namespace

std::shared_ptr<BaseParser> LTSVParser::Clone() const { return std::make_shared<LTSVParser>(*this); }

FieldList LTSVParser::Parse(std::string_view text) const {
    FieldList fields;
    size_t labelStart = 0;
    size_t colon = text.find(':');
    while (colon != std::string_view::npos) {
        const std::string_view label = text.substr(labelStart, colon - labelStart);
        if (label.empty()) return Reject(*this, Failure::EmptyLabel, text, labelStart, label);
        if (!IsValidLabel(label)) return Reject(*this, Failure::InvalidLabel, text, labelStart, label);

        const size_t valueStart = colon + 1;
        const size_t tab = text.find('\t', valueStart);
        const size_t valueEnd = tab == std::string_view::npos ? text.size() : tab;
        if (valueEnd > valueStart) {
            std::string name(label);
            std::string error;
            if (!SanitizeDataFieldName(name, &error)) {
                return Reject(*this, Failure::RefusedLabel, text, labelStart, label, error);
            }
            for (const Field& field : fields) {
                if (field.name == name) return Reject(*this, Failure::DuplicateLabel, text, labelStart, label);
            }
            fields.emplace_back(std::move(name), text.substr(valueStart, valueEnd - valueStart));
        }

        if (tab == std::string_view::npos) break;
        labelStart = tab + 1;
        colon = text.find(':', labelStart);
    }
    return fields;
}
