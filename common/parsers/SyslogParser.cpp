#include "common/parsers/SyslogParser.h"

#include "common/parsers/ParserText.h"
#include "common/parsers/ParserTrace.h"
#include "common/parsers/TimestampDetector.h"
#include "common/utils/HintStream.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <string>

namespace {

using boost::posix_time::ptime;

// What a line that cannot be read lacks; each has its own suppression of repeated records.
enum class Missing { Timestamp, HostName, ApplicationName };

// The diagnostic of a line that cannot be read: the whole line in double quotes, with a marker
// under the byte at `stopped`.
void ReportUnreadable(const BaseParser& parser, std::string_view text, const char* stopped, Missing missing,
                      const std::wstring& hint) {
    // Columns count characters, and the opening quote comes first.
    const size_t offset = static_cast<size_t>(stopped - text.data());
    const int column = static_cast<int>(utf8_to_wstring(text.data(), offset).size()) + 1;
    const HintStream stream = QuotedInputDiagnostic(parser, utf8_to_wstring(text.data(), text.size()), column, hint);
    switch (missing) {
    case Missing::Timestamp:
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        break;
    case Missing::HostName:
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        break;
    case Missing::ApplicationName:
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        break;
    }
}

}  // namespace

std::shared_ptr<BaseParser> SyslogParser::Clone() const { return std::make_shared<SyslogParser>(*this); }

void SyslogParser::Configure(Configurator& configurator) {
    FieldParser::Configure(configurator);
    std::wstring name;
    if (GetNonBlankOption(configurator, L"message_decoder", name)) _messageDecoder = configurator.GetParser(name);
}

FieldList SyslogParser::Parse(std::string_view text) const {
    FieldList fields;
    if (text.empty()) return fields;

    std::string_view rest = text;
    std::string error;
    const ptime time = DetectTimestamp(rest, &error);
    if (time.is_not_a_date_time()) {
        if (_debug) ReportUnreadable(*this, text, rest.data(), Missing::Timestamp, utf8_to_wstring(error));
        return fields;
    }
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);

    const size_t hostEnd = rest.find(' ');
    if (hostEnd == std::string_view::npos || hostEnd == 0) {
        if (_debug) {
            ReportUnreadable(*this, text, rest.data(), Missing::HostName, L"Failed to find hostname in the log.");
        }
        return fields;
    }
    rest.remove_prefix(hostEnd + 1);

    const size_t nameEnd = rest.find_first_of(":[ ");
    if (nameEnd == std::string_view::npos || nameEnd == 0) {
        if (_debug) {
            ReportUnreadable(*this, text, rest.data(), Missing::ApplicationName,
                             L"Failed to find application name in the log.");
        }
        return fields;
    }
    AppendTimestampField(fields, ParsedValue(Value(time)));
    fields.emplace_back("appname", rest.substr(0, nameEnd));
    if (!_messageDecoder) return fields;

    // After "name[pid]" the message begins behind the first ':'.
    size_t messageStart = nameEnd;
    if (rest[nameEnd] == '[') {
        messageStart = rest.find(':');
        if (messageStart == std::string_view::npos) return fields;
    }
    FieldList message = _messageDecoder->Execute(rest.substr(messageStart + 1), std::string());
    fields.splice(fields.end(), message);
    return fields;
}
