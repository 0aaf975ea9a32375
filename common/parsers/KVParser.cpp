#include "common/parsers/KVParser.h"

#include "common/core/Event.h"
#include "common/parsers/ParserText.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

constexpr size_t kMaxFieldNameBytes = 64;  // the field-name limit, for names of one byte per character

// The reserved field names with their lengths known, so that most keys differ by length alone.
constexpr std::string_view kReservedNames[] = {kReservedFieldNames[0], kReservedFieldNames[1], kReservedFieldNames[2],
                                               kReservedFieldNames[3]};
static_assert(std::size(kReservedFieldNames) == std::size(kReservedNames));

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
// ASCII without NUL, which the wide-text conversion would cut the key at.
bool IsPlainAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x01 && byte <= 0x7F;
}
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The key lower-cased as the text conversion does it; plain ASCII, the common case, without
// going through wide text.
std::string LowerKey(std::string_view key) {
    std::string lower(key);
    for (char& c : lower) {
        if (!IsPlainAscii(c)) return utf8_to_lower(std::string(key));
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

// ValidateFieldName's answer for a lower-cased key of plain ASCII, where letters and digits are
// the ASCII ones: 1 valid, 0 invalid; -1 when the key needs the full check (other bytes, or a
// length the full check reports on).
int QuickFieldNameCheck(const std::string& name) {
    if (name.empty() || name.size() > kMaxFieldNameBytes) return -1;
    for (char c : name) {
        if (!IsPlainAscii(c)) return -1;
        if (c != '_' && !IsAsciiLetter(c) && !IsAsciiDigit(c)) return 0;
    }
    if (IsAsciiDigit(name[0])) return 0;
    for (const std::string_view reserved : kReservedNames) {
        if (name == reserved) return 0;
    }
    return 1;
}

// The lower-cased key when it is plainly a valid field name (1 to 64 ASCII letters, digits and
// underscores, not starting with a digit, not reserved): what LowerKey and MapFieldName give for
// such a key with every key accepted, in one pass. False for anything else, which then takes
// the full way.
bool PlainValidKey(std::string_view key, std::string& name) {
    if (key.empty() || key.size() > kMaxFieldNameBytes || IsAsciiDigit(key[0])) return false;
    name.clear();
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        } else if (c != '_' && !(c >= 'a' && c <= 'z') && !IsAsciiDigit(c)) {
            return false;
        }
        name.push_back(c);
    }
    for (const std::string_view reserved : kReservedNames) {
        if (name == reserved) return false;
    }
    return true;
}

}  // namespace

KVParser::KVParser() { SetDelimiters(kDefaultDelimiterText); }

KVParser::KVParser(const std::wstring& delimiterText) : _acceptAll(true) { SetDelimiters(delimiterText); }

std::shared_ptr<BaseParser> KVParser::Clone() const { return std::make_shared<KVParser>(*this); }

void KVParser::Configure(Configurator& configurator) {
    FieldParser::Configure(configurator);

    std::wstring value;
    if (configurator.GetOption(L"fields", value)) {
        if (value.empty()) {
            throw ConfigError(L"Error in ", L"fields",
                              "Empty fields are defined for 'kvp' parser. Nothing will be parsed.");
        }
        _fieldNames.clear();
        if (value == L"*") {
            _acceptAll = true;
        } else {
            _acceptAll = false;
            size_t start = 0;
            while (start <= value.size()) {
                size_t comma = value.find(L',', start);
                if (comma == std::wstring::npos) comma = value.size();
                const std::wstring piece(TrimWhiteSpace(std::wstring_view(value).substr(start, comma - start)));
                start = comma + 1;
                if (piece.empty()) continue;
                std::string name = SanitizeConfigFieldName(*this, piece, L"fields");
                _fieldNames.emplace(utf8_to_lower(wstring_to_utf8(piece)), std::move(name));
            }
            if (_fieldNames.empty()) throw ConfigError(L"Error in ", L"fields", "Invalid fields definition.");
        }
    }

    if (configurator.GetOption(L"delimiter", value)) {
        std::wstring text(TrimWhiteSpace(value));
        if (text.empty())
            throw ConfigError(L"Error in ", L"delimiter", "Invalid configuration. No delimiters are listed.");
        if (text[0] == L'"') {
            if (text.size() == 1 || text.back() != L'"') {
                throw ConfigError(L"Error in ", L"delimiter",
                                  "Invalid delimiter definition. To define \" as delimiter enclose it in quotes: "
                                  "\"\\\"\"");
            }
            text = text.substr(1, text.size() - 2);
            if (text.empty()) {
                throw ConfigError(L"Error in ", L"delimiter",
                                  "Invalid configuration. No delimiters are listed in double quotes");
            }
        }
        SetDelimiters(text);
    }
}

void KVParser::Validate() const {
    if (!_acceptAll && _fieldNames.empty()) throw ConfigError(L"Missing required ", L"fields", "");
}

void KVParser::SetDelimiters(const std::wstring& delimiterText) {
    _delimiters = wstring_to_utf8(UnescapeDelimiters(delimiterText));
    _delimiterSet = ByteSet(_delimiters);
}

bool KVParser::MapFieldName(std::string& key) const {
    if (key.empty()) return false;
    if (!_acceptAll) {
        const auto found = _fieldNames.find(key);
        if (found == _fieldNames.end()) return false;
        key = found->second;
        return true;
    }
    const int quick = QuickFieldNameCheck(key);
    if (quick == 1) return true;
    std::string error;
    if (quick == -1 && ValidateFieldName(key, &error)) return true;
    if (_debug) {
        if (quick == 0) ValidateFieldName(key, &error);
        ORVA_LOG_SUPPRESSED(Logger::Warning) << error << " Will ignore the field and its value.";
    }
    return false;
}

int KVParser::FindClosingQuote(std::string_view text) const {
    int lastEscaped = -1;
    size_t from = 0;
    for (;;) {
        const size_t quote = text.find('"', from);
        if (quote == std::string_view::npos) {
            if (lastEscaped < 0 && _debug) {
                ORVA_LOG_SUPPRESSED(Logger::Warning) << "Could not find closing \" character.";
            }
            return lastEscaped;
        }
        // Backslashes pair off as escapes of each other: only an odd run escapes the quote. The
        // opening quote before index 0 ends the run.
        size_t backslashes = 0;
        while (backslashes < quote && text[quote - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return static_cast<int>(quote);
        lastEscaped = static_cast<int>(quote);
        from = quote + 1;
    }
}

bool KVParser::Unescape(std::string_view raw, std::string& out) {
    out.clear();
    const size_t firstBackslash = raw.find('\\');
    if (firstBackslash == std::string_view::npos || firstBackslash + 1 == raw.size()) return false;
    out.reserve(raw.size());
    bool replaced = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
        } else if (i + 1 < raw.size()) {
            out += raw[++i];
            replaced = true;
        }
    }
    return replaced;
}

FieldList KVParser::Parse(std::string_view text) const {
    FieldList fields;
    if (text.empty()) return fields;

    size_t first = 0;
    while (first < text.size() && _delimiterSet.Contains(text[first])) ++first;
    if (first == text.size()) return fields;
    size_t end = text.size();
    TrimLineEnd(text, end);
    if (end <= first) return fields;

    constexpr size_t npos = std::string_view::npos;
    std::string_view rest = text.substr(first, end - first);
    size_t equals = rest.find('=');
    while (equals != npos) {
        if (equals == 0) {
            rest.remove_prefix(1);
            equals = rest.find('=');
            continue;
        }
        // One blank or tab may stand between the key and the '='.
        const size_t keyEnd = IsBlankOrTab(rest[equals - 1]) ? equals - 1 : equals;
        if (keyEnd == 0) {
            rest.remove_prefix(equals + 1);
            equals = rest.find('=');
            continue;
        }
        // The key is the word before the '=': text before its last delimiter is no part of it.
        std::string_view keyText = rest.substr(0, keyEnd);
        const size_t lastDelimiter = _delimiterSet.FindLastIn(keyText);
        if (lastDelimiter != npos) keyText.remove_prefix(lastDelimiter + 1);
        std::string name;
        if (!(_acceptAll && PlainValidKey(keyText, name)) && !MapFieldName(name = LowerKey(keyText))) {
            // The value is not skipped: an '=' inside it may start a pair of its own.
            rest.remove_prefix(equals + 1);
            equals = rest.find('=');
            continue;
        }

        size_t valueStart = equals + 1;
        if (valueStart < rest.size() && IsBlankOrTab(rest[valueStart])) ++valueStart;
        if (valueStart == rest.size()) {
            fields.emplace_back(std::move(name), std::string_view());  // no value and no position
            break;
        }
        const std::string_view value = rest.substr(valueStart);
        if (value[0] == '"') {
            const std::string_view quoted = value.substr(1);
            const int closing = FindClosingQuote(quoted);
            if (closing < 0) break;
            const std::string_view raw = quoted.substr(0, closing);
            std::string unescaped;
            if (!raw.empty() && Unescape(raw, unescaped)) {
                fields.emplace_back(std::move(name), ParsedValue(Value(std::move(unescaped)), raw));
            } else {
                fields.emplace_back(std::move(name), raw);  // an empty one keeps its position
            }
            rest = quoted.substr(closing);  // from the closing quote on
            equals = rest.find('=');
            continue;
        }
        const size_t valueEnd = _delimiterSet.FindFirstIn(value);
        fields.emplace_back(std::move(name), value.substr(0, valueEnd));
        if (valueEnd == npos) break;
        rest = value.substr(valueEnd + 1);
        equals = rest.find('=');
    }
    return fields;
}
