#include "common/parsers/BaseParser.h"

#include "common/utils/HintStream.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

BaseParser::ConfigError::ConfigError(std::wstring head, std::wstring option, const std::string& message)
    : std::runtime_error(message), _head(std::move(head)), _option(std::move(option)) {}

BaseParser::ConfigError::ConfigError(std::wstring head, std::wstring option, const std::string& message,
                                     const std::string& text, int position, std::wstring hint)
    : ConfigError(std::move(head), std::move(option), message, utf8_to_wstring(text), position, std::move(hint)) {}

BaseParser::ConfigError::ConfigError(std::wstring head, std::wstring option, const std::string& message,
                                     std::wstring text, int position, std::wstring hint)
    : std::runtime_error(message),
      _head(std::move(head)),
      _option(std::move(option)),
      _text(std::move(text)),
      _position(position),
      _hint(std::move(hint)) {}

BaseParser::ConfigError::ConfigError(const ConfigError& other, std::wstring section) : ConfigError(other) {
    _section = std::move(section);
}

void BaseParser::ConfigError::Log() const {
    std::wstring message = _head;
    if (!_option.empty()) {
        if (!message.empty() && message.back() != L' ') message += L' ';
        message += L"configuration option '" + _option + L"'";
        if (!_section.empty()) message += L" in section [" + _section + L"]";
    }
    const char* what = this->what();
    if (*what != '\0') message += L": " + utf8_to_wstring(what);

    if (!_text.empty() && static_cast<long long>(_text.size()) >= _position) {
        HintStream stream;
        stream << message << HintStream::NewLine << _text;
        stream.WriteMarker(HintMarker(_position, _hint));
        LOG_ERROR << stream;
        return;
    }
    if (!_hint.empty()) message += L". " + _hint;
    LOG_ERROR << message;
}
