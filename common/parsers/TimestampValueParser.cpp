#include "common/parsers/TimestampValueParser.h"

#include "common/parsers/ParserText.h"
#include "common/parsers/TimestampDetector.h"
#include "common/utils/HintStream.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <string>

using boost::posix_time::ptime;

std::shared_ptr<BaseParser> TimestampValueParser::Clone() const {
    return std::make_shared<TimestampValueParser>(*this);
}

void TimestampValueParser::Configure(Configurator& configurator) {
    BaseParser::Configure(configurator);
    std::wstring value;
    if (!configurator.GetOption(L"format", value)) return;
    const std::wstring trimmed(TrimWhiteSpace(value));
    if (trimmed.empty()) return;
    TimestampFormat format(wstring_to_utf8(trimmed));
    format.CheckRequiredParts();
    _format = std::move(format);
    _autoDetect = false;
}

void TimestampValueParser::Validate() const {
    if (_format.Empty()) {
        LOG_DEBUG << L"No format is defined for the timestamp parser. Timestamp format should be detected "
                     L"automatically.";
    }
}

ParsedValue TimestampValueParser::Parse(std::string_view text) const {
    std::string_view rest = text;
    std::string error;
    const ptime time = _autoDetect ? DetectTimestamp(rest, &error) : _format.Parse(rest, &error, nullptr);
    if (!time.is_not_a_date_time()) return ParsedValue(Value(time));

    if (_debug) {
        // The marker stands under the character where reading stopped, counted in characters.
        const size_t consumed = static_cast<size_t>(rest.data() - text.data());
        const int column = static_cast<int>(utf8_to_wstring(text.data(), consumed).size());
        HintStream stream;
        stream << L"Cannot parse timestamp. " << HintStream::NewLine << text;
        stream.WriteMarker(HintMarker(column, utf8_to_wstring(error)));
        LOG_WARNING << stream;
    }
    return ParsedValue();
}
