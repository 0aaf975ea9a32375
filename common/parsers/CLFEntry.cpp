// Reading one entry along the compiled pattern of a CLFParser.
#include "common/parsers/CLFParser.h"

#include "common/parsers/ParserText.h"
#include "common/parsers/TimestampDetector.h"
#include "common/utils/HintStream.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using boost::posix_time::ptime;

constexpr size_t npos = std::string_view::npos;

std::string_view DirectiveField(char letter) {
    switch (letter) {
    case 'a':
        return "remote_ip";
    case 'A':
        return "local_ip";
    case 'b':
    case 'B':
        return "response_size";
    case 'D':
        return "request_time_mcs";
    case 'E':
        return "error_status";
    case 'f':
    case 'F':
        return "file_name";
    case 'h':
        return "remote_host";
    case 'H':
        return "request_protocol";
    case 'I':
        return "received_bytes";
    case 'k':
        return "keepalive_request_count";
    case 'l':
        return "remote_log_name";
    case 'L':
        return "request_log_id";
    case 'm':
        return "request_method";
    case 'M':
        return "log_message";
    case 'O':
        return "sent_bytes";
    case 'p':
        return "server_port";
    case 'P':
        return "process_id";
    case 'q':
        return "query_string";
    case 'r':
        return "request";
    case 'R':
        return "response_handler";
    case 's':
        return "status_code";
    case 'S':
        return "transferred_size";
    case 't':
        return "timestamp";
    case 'T':
        return "request_time_sec";
    case 'u':
        return "remote_auth_user";
    case 'U':
        return "requested_url";
    case 'v':
        return "server_name";
    case 'V':
        return "self_referential_server_name";
    case 'X':
        return "connection_status";
    default:
        return "";
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte a '%' at `at` stands for (two hexadecimal digits, not "00"), or -1.
int EscapedByte(std::string_view text, size_t at) {
    if (at + 2 >= text.size()) return -1;
    const int high = HexDigit(text[at + 1]);
    const int low = HexDigit(text[at + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return -1;
    return high * 16 + low;
}

// The decimal digits as a signed 64-bit number, held at its largest value when they exceed it.
int64_t ParseDigits(std::string_view digits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (char c : digits) {
        const int digit = c - '0';
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

bool IsRequestMethod(std::string_view method) {
    switch (method.size()) {
    case 3:
        return method == "GET" || method == "PUT";
    case 4:
        return method == "HEAD" || method == "POST";
    case 5:
        return method == "TRACE" || method == "PATCH";
    case 6:
        return method == "DELETE";
    case 7:
        return method == "OPTIONS" || method == "CONNECT";
    default:
        return false;
    }
}

// The entry as a diagnostic shows it (line breaks escaped), and the column of its byte `offset`.
std::wstring Shown(std::string_view text) {
    std::wstring shown = utf8_to_wstring(text.data(), text.size());
    EscapeLineBreaks(shown);
    return shown;
}

int ShownColumn(std::string_view text, size_t offset) { return static_cast<int>(Shown(text.substr(0, offset)).size()); }

}  // namespace

// One walk of an entry along the pattern. On failure it keeps what a diagnostic needs.
class CLFEntryReader {
public:
    CLFEntryReader(const CLFParser& parser, std::string_view entry)
        : _parser(parser), _pattern(parser._pattern), _entry(entry) {}

    FieldList Read();

private:
    enum class Failure { None, ValueExpected, MoreNamedFields, Reading, Timestamp, Mismatch };

    // Reads the directive whose letter is at pattern index `letterAt`.
    bool ReadDirective(bool named, size_t letterAt);
    // One pattern character that must equal the next input character.
    bool MatchLiteral(size_t at);

    // A null `name` stands for the next configured name of a named directive.
    bool ReadText(std::string_view name, char delimiter, char letter);
    bool ReadInteger(std::string_view name, char letter);
    bool ReadUrl(size_t letterAt);
    bool ReadQuery(char delimiter);
    bool ReadRequest(char delimiter, char letter);
    bool ReadTime();
    // The next configured name of a named directive, or null when they are used up.
    std::string_view NextName() const;
    // `name`, or (when null) the next configured name; false, a failure, when none is left.
    bool TakeName(std::string_view name, char letter, std::string_view& fieldName);

    // The bytes up to `delimiter` (all when there is none).
    bool TextToken(char delimiter, char letter, std::string_view name, std::string_view& token);
    void AppendDecoded(std::string_view name, std::string_view token);
    void AppendTextField(std::string_view name, std::string_view token) {
        _fields.emplace_back(std::string(name), token);
    }

    bool FailValueExpected(char letter, std::string_view name);
    bool FailReading(const char* message, char letter, std::string_view name);
    bool FailTimestamp(const char* message, const char* stopped, int formatPosition);
    void Report() const;
    void ReportLeftover() const;

    size_t Offset(const char* at) const { return static_cast<size_t>(at - _entry.data()); }

    const CLFParser& _parser;
    const std::string& _pattern;
    std::string_view _entry;
    std::string_view _input;  // what is left to read
    size_t _nextName = 0;     // index into _namedFields
    FieldList _fields;

    Failure _failure = Failure::None;
    size_t _failedAt = 0;   // offset in the entry where reading stopped
    size_t _patternAt = 0;  // pattern index of a mismatch
    char _letter = 0;
    std::string_view _name;
    std::string _message;
    int _formatPosition = -1;  // where the time format stopped matching
};

FieldList CLFEntryReader::Read() {
    if (_entry.empty()) return {};
    size_t end = _entry.size();
    TrimLineEnd(_entry, end);
    _input = _entry.substr(0, end);

    const size_t size = _pattern.size();
    size_t i = 0;
    bool ok = true;
    while (ok && i < size) {
        if (_pattern[i] != '%') {
            ok = MatchLiteral(i++);
            continue;
        }
        const bool named = i + 1 < size && _pattern[i + 1] == '{';
        const size_t letterAt = i + 1 + (named ? 1 : 0);
        if (letterAt >= size) break;  // a format that ended in "%>"
        if (_pattern[letterAt] == '%') {
            ok = MatchLiteral(letterAt);
            i = letterAt + 1;
            continue;
        }
        if (_pattern[letterAt] == 'M') {
            if (!_input.empty()) AppendTextField("log_message", _input);
            return std::move(_fields);
        }
        ok = ReadDirective(named, letterAt);
        i = letterAt + 1;
    }
    if (!ok) {
        if (_parser.IsDebug()) Report();
        return {};
    }
    if (!_input.empty() && _parser.IsDebug()) ReportLeftover();
    return std::move(_fields);
}

bool CLFEntryReader::ReadDirective(bool named, size_t letterAt) {
    const char letter = _pattern[letterAt];
    const char delimiter = letterAt + 1 < _pattern.size() ? _pattern[letterAt + 1] : ' ';
    switch (letter) {
    case 'C':
    case 'c':
    case 'e':
    case 'i':
    case 'n':
    case 'o':
    case 'x': {
        if (!named) {
            std::string_view token;
            if (!TextToken(delimiter, letter, std::string_view(), token)) return false;
            _input.remove_prefix(token.size());
            return true;
        }
        return ReadText(std::string_view(), delimiter, letter);
    }
    case 'P':
        return ReadText(named ? std::string_view() : "process_id", delimiter, letter);
    case 'U':
        return ReadUrl(letterAt);
    case 'p':
        return ReadInteger(named ? std::string_view() : "server_port", letter);
    case 'q':
        return ReadQuery(delimiter);
    case 'r':
        return ReadRequest(delimiter, letter);
    case 't':
        return ReadTime();
    case 'B':
    case 'D':
    case 'I':
    case 'O':
    case 'S':
    case 'T':
    case 'b':
    case 'k':
    case 's':
        return ReadInteger(DirectiveField(letter), letter);
    default:
        return ReadText(DirectiveField(letter), delimiter, letter);
    }
}

std::string_view CLFEntryReader::NextName() const {
    const std::vector<std::string>& names = _parser._namedFields;
    return _nextName < names.size() ? std::string_view(names[_nextName]) : std::string_view();
}

bool CLFEntryReader::TextToken(char delimiter, char letter, std::string_view name, std::string_view& token) {
    if (_input.empty()) return FailReading("Incomplete log received. Cannot continue parsing process.", letter, name);
    token = _input.substr(0, _input.find(delimiter));
    return true;
}

bool CLFEntryReader::TakeName(std::string_view name, char letter, std::string_view& fieldName) {
    if (name.data() != nullptr) {
        fieldName = name;
        return true;
    }
    fieldName = NextName();
    if (fieldName.data() != nullptr) {
        ++_nextName;
        return true;
    }
    _failure = Failure::MoreNamedFields;
    _failedAt = Offset(_input.data());
    _letter = letter;
    return false;
}

bool CLFEntryReader::ReadText(std::string_view name, char delimiter, char letter) {
    const std::string_view shownName = name.data() != nullptr ? name : NextName();
    std::string_view token;
    if (!TextToken(delimiter, letter, shownName, token)) return false;
    if (token.empty()) return FailValueExpected(letter, shownName);
    std::string_view fieldName;
    if (!TakeName(name, letter, fieldName)) return false;
    AppendTextField(fieldName, token);
    _input.remove_prefix(token.size());
    return true;
}

bool CLFEntryReader::ReadInteger(std::string_view name, char letter) {
    const std::string_view shownName = name.data() != nullptr ? name : NextName();
    if (_input.empty()) {
        return FailReading("Incomplete log received. Cannot continue parsing process.", letter, shownName);
    }
    size_t length = 1;
    if (_input[0] != '-') {
        length = 0;
        while (length < _input.size() && IsDigit(_input[length])) ++length;
        if (length == 0) return FailValueExpected(letter, shownName);
    }
    std::string_view fieldName;
    if (!TakeName(name, letter, fieldName)) return false;
    const std::string_view token = _input.substr(0, length);
    if (token[0] == '-') {
        AppendTextField(fieldName, token);
    } else {
        _fields.emplace_back(std::string(fieldName),
                             ParsedValue(Value(static_cast<long long>(ParseDigits(token))), token));
    }
    _input.remove_prefix(length);
    return true;
}

bool CLFEntryReader::ReadUrl(size_t letterAt) {
    // The URL ends at a '?' or at its delimiter; with %q right behind, that is the character after
    // "%q", if any.
    char stops[2] = {'?', ' '};
    size_t count = 1;
    if (_pattern.compare(letterAt + 1, 2, "%q") == 0) {
        if (letterAt + 3 < _pattern.size()) stops[count++] = _pattern[letterAt + 3];
    } else {
        if (letterAt + 1 < _pattern.size()) stops[1] = _pattern[letterAt + 1];
        ++count;
    }
    const std::string_view token = _input.substr(0, _input.find_first_of(std::string_view(stops, count)));
    if (token.empty()) return FailValueExpected('U', "requested_url");
    AppendTextField("requested_url", token);
    _input.remove_prefix(token.size());
    return true;
}

bool CLFEntryReader::ReadQuery(char delimiter) {
    if (_input.empty() || _input[0] != '?') return true;
    const std::string_view token = _input.substr(0, _input.find(delimiter));
    AppendDecoded("query_string", token);
    _input.remove_prefix(token.size());
    return true;
}

bool CLFEntryReader::ReadRequest(char delimiter, char letter) {
    if (_input.empty()) return FailReading("Invalid log. Request is empty.", letter, "request");
    if (_input[0] == delimiter) return true;  // an empty request gives no field
    std::string_view token;
    if (_input[0] == '-' && (_input.size() == 1 || _input[1] == delimiter)) {
        token = _input.substr(0, 1);
    } else {
        const size_t methodEnd = _input.find(' ');
        if (methodEnd == npos) return FailReading("Invalid log. Request format is wrong.", letter, "request");
        if (!IsRequestMethod(_input.substr(0, methodEnd))) {
            return FailReading("Cannot parse the request. Invalid method specified in the request.", letter, "request");
        }
        const size_t urlEnd = _input.find(' ', methodEnd + 1);
        if (urlEnd == npos || urlEnd + 1 == _input.size()) {
            return FailReading("Invalid log. Request format is wrong.", letter, "request");
        }
        const size_t end = _input.find(delimiter, urlEnd + 1);
        if (end == npos && delimiter == '"') {
            return FailReading("Invalid log format. Cannot find closing double quote character of the request.", letter,
                               "request");
        }
        token = _input.substr(0, end);
    }
    AppendDecoded("request", token);
    _input.remove_prefix(token.size());
    return true;
}

bool CLFEntryReader::ReadTime() {
    if (_input.empty()) return FailTimestamp("Invalid log.", _input.data(), -1);
    const bool bracketed = _input[0] == '[';
    if (bracketed) {
        _input.remove_prefix(1);
        if (_input.empty()) {
            return FailTimestamp("Invalid log. No timestamp after '[' character in the log.", _input.data(), -1);
        }
    }
    std::string_view rest = _input;
    ptime time;
    switch (_parser._timeKind) {
    case CLFParser::DetectTime:
        time = DetectTimestamp(rest);
        if (time.is_not_a_date_time()) return FailTimestamp("Cannot parse timestamp", rest.data(), -1);
        break;
    case CLFParser::FormattedTime: {
        std::string error;
        int position = -1;
        time = _parser._timeFormat.Parse(rest, &error, &position);
        if (time.is_not_a_date_time()) {
            _message = std::move(error);
            return FailTimestamp(nullptr, rest.data(), position);
        }
        break;
    }
    default: {
        const bool milliseconds = _parser._timeKind == CLFParser::MillisecondsTime;
        const size_t width = milliseconds ? 13 : 16;
        size_t digits = 0;
        while (digits < width && digits < rest.size() && IsDigit(rest[digits])) ++digits;
        if (digits < width) {
            return FailTimestamp(milliseconds ? "Failed to parse time represented in milliseconds."
                                              : "Failed to parse time represented in microseconds.",
                                 rest.data() + digits, -1);
        }
        const int64_t count = ParseDigits(rest.substr(0, width));
        time = kUnixEpoch + boost::posix_time::microseconds(milliseconds ? count * 1000 : count);
        rest.remove_prefix(width);
    }
    }
    if (bracketed) {
        if (rest.empty() || rest[0] != ']') {
            return FailTimestamp("No closing ']' character for the timestamp.", rest.data(), -1);
        }
        rest.remove_prefix(1);
    }
    AppendTimestampField(_fields, ParsedValue(Value(time)));
    _input = rest;
    return true;
}

void CLFEntryReader::AppendDecoded(std::string_view name, std::string_view token) {
    size_t percent = token.find('%');
    while (percent != npos && EscapedByte(token, percent) < 0) percent = token.find('%', percent + 1);
    if (percent == npos) {
        AppendTextField(name, token);
        return;
    }
    std::string decoded(token.substr(0, percent));
    for (size_t i = percent; i < token.size(); ++i) {
        const int byte = token[i] == '%' ? EscapedByte(token, i) : -1;
        if (byte >= 0) {
            decoded += static_cast<char>(byte);
            i += 2;
        } else {
            decoded += token[i];
        }
    }
    _fields.emplace_back(std::string(name), ParsedValue(Value(std::move(decoded)), token));
}

bool CLFEntryReader::MatchLiteral(size_t at) {
    const char expected = _pattern[at];
    if (_input.empty() || _input[0] != expected) {
        _failure = Failure::Mismatch;
        _failedAt = Offset(_input.data());
        _patternAt = at;
        return false;
    }
    _input.remove_prefix(1);
    // One blank or tab of the pattern stands for a run of them.
    if (IsBlankOrTab(expected) && at + 1 < _pattern.size() && !IsBlankOrTab(_pattern[at + 1]) &&
        !(_pattern[at + 1] == '%' && at + 2 < _pattern.size() && _pattern[at + 2] == 'q')) {
        while (!_input.empty() && IsBlankOrTab(_input[0])) _input.remove_prefix(1);
    }
    return true;
}

bool CLFEntryReader::FailValueExpected(char letter, std::string_view name) {
    _failure = Failure::ValueExpected;
    _failedAt = Offset(_input.data());
    _letter = letter;
    _name = name;
    return false;
}

bool CLFEntryReader::FailReading(const char* message, char letter, std::string_view name) {
    _failure = Failure::Reading;
    _failedAt = Offset(_input.data());
    _letter = letter;
    _name = name;
    _message = message;
    return false;
}

bool CLFEntryReader::FailTimestamp(const char* message, const char* stopped, int formatPosition) {
    _failure = Failure::Timestamp;
    _failedAt = Offset(stopped);
    if (message != nullptr) _message = message;
    _formatPosition = formatPosition;
    return false;
}

void CLFEntryReader::Report() const {
    const std::wstring name = _parser.GetName();
    const std::wstring input = Shown(_entry);
    const int column = ShownColumn(_entry, _failedAt);
    const std::wstring letter(1, static_cast<wchar_t>(_letter));
    const std::wstring field = utf8_to_wstring(_name.data(), _name.size());

    HintStream stream;
    switch (_failure) {
    case Failure::Timestamp: {
        stream << L"Parser '" << name << L"' error: Failed to extract value for the field 'timestamp':"
               << HintStream::NewLine << L"Failed to parse the following input:" << HintStream::NewLine << input;
        stream.WriteMarker(HintMarker(column, utf8_to_wstring(_message)));
        if (_formatPosition >= 0) {
            const std::wstring lead = L"Timestamp of the above input does not match the expected timestamp format: ";
            const std::string& definition = _parser._timeDefinition;
            const size_t at = std::min(static_cast<size_t>(_formatPosition), definition.size());
            stream << HintStream::NewLine << lead << definition;
            stream.WriteMarker(HintMarker(static_cast<int>(lead.size() + utf8_to_wstring(definition.data(), at).size()),
                                          L"cannot continue matching starting from here."));
        }
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        return;
    }
    case Failure::Mismatch: {
        // The second '%' of "%%" begins the expected text; the next directive ends it.
        const size_t next = _pattern.find('%', _patternAt + (_pattern[_patternAt] == '%' ? 1 : 0));
        const std::string expected =
            next == npos ? _pattern.substr(_patternAt, 32) : _pattern.substr(_patternAt, next - _patternAt);
        std::wstring found = L"end of log";
        if (!_input.empty()) {
            found = utf8_to_wstring(_input.data(), CharacterLength(_input));
            EscapeLineBreaks(found);
        }
        const std::string format = wstring_to_utf8(_parser._formatText);
        const size_t origin = _parser._patternOrigin[_patternAt];
        stream << L"Parser '" << name << L"' error:" << HintStream::NewLine << L"Failed to parse the following input:"
               << HintStream::NewLine << input;
        stream.WriteMarker(HintMarker(column, L"character sequence '" + Shown(expected) + L"' was expected but '" +
                                                  found + L"' encountered instead."));
        stream << HintStream::NewLine << L"The above input does not match the expected format:" << HintStream::NewLine
               << _parser._formatText;
        stream.WriteMarker(
            HintMarker(static_cast<int>(utf8_to_wstring(format.data(), std::min(origin, format.size())).size()),
                       L"cannot continue matching starting from here."));
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        return;
    }
    default:
        break;
    }

    stream << L"Parser '" << name << L"' error:" << HintStream::NewLine << L"Failed to parse the following input:"
           << HintStream::NewLine << input;
    switch (_failure) {
    case Failure::ValueExpected:
        stream.WriteMarker(HintMarker(column, L"Value was expected to exist in this position for format specifier '" +
                                                  letter + L"'. Failed to extract value for the field '" + field +
                                                  L"'"));
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        break;
    case Failure::MoreNamedFields:
        stream.WriteMarker(
            HintMarker(column,
                       L"Detected more named fields than is mentioned in the format from this position for format "
                       L"specifier '" +
                           letter + L"'. Failed to parse the log."));
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
        break;
    default:
        stream.WriteMarker(HintMarker(
            column, utf8_to_wstring(_message) + L" Inconsistent data is detected for the format specifier '" + letter +
                        L"'. Failed to extract value for the field '" + field + L"'"));
        ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
    }
}

void CLFEntryReader::ReportLeftover() const {
    const std::wstring head = L"Parser '" + _parser.GetName() +
                              L"' could not completely parse the log. Log entry contains more fields than specified "
                              L"in the format:\t\"";
    const size_t restAt = Offset(_input.data());
    HintMarker marker(static_cast<int>(head.size()) + ShownColumn(_entry, restAt),
                      L"This part of log did not pass through the defined format.");
    marker.length = static_cast<unsigned>(Shown(_input).size());
    HintStream stream;
    stream << head << Shown(_entry) << L'"';
    stream.WriteMarker(marker);
    ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
}

FieldList CLFParser::Parse(std::string_view text) const { return CLFEntryReader(*this, text).Read(); }
