#include "common/parsers/AutoParser.h"

#include "common/parsers/ParserText.h"
#include "common/parsers/TimestampDetector.h"

#include <algorithm>
#include <cstdint>

namespace {

using boost::posix_time::ptime;

// Only the start of a line is searched, and a candidate needs room for a whole date and time.
constexpr size_t kSearchWindow = 214;
constexpr size_t kMinCandidateBytes = 15;

constexpr uint32_t NameKey(char a, char b, char c) {
    return static_cast<uint32_t>(static_cast<unsigned char>(a) | 0x20) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b) | 0x20) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(c) | 0x20);
}

// The month and weekday abbreviations, each as its three bytes with the 0x20 bit set.
constexpr uint32_t kNameSet[] = {
    NameKey('j', 'a', 'n'), NameKey('f', 'e', 'b'), NameKey('m', 'a', 'r'), NameKey('a', 'p', 'r'),
    NameKey('m', 'a', 'y'), NameKey('j', 'u', 'n'), NameKey('j', 'u', 'l'), NameKey('a', 'u', 'g'),
    NameKey('s', 'e', 'p'), NameKey('o', 'c', 't'), NameKey('n', 'o', 'v'), NameKey('d', 'e', 'c'),
    NameKey('s', 'u', 'n'), NameKey('m', 'o', 'n'), NameKey('t', 'u', 'e'), NameKey('w', 'e', 'd'),
    NameKey('t', 'h', 'u'), NameKey('f', 'r', 'i'), NameKey('s', 'a', 't'),
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

AutoParser::AutoParser()
    : _kvParser(KVParser::kDefaultDelimiterText),
      _delimiterSet(kTimestampDelimiters),
      _dateStartSet("0123456789ADFJMNOSTWadfjmnostw") {}

std::shared_ptr<BaseParser> AutoParser::Clone() const { return std::make_shared<AutoParser>(*this); }

FieldList AutoParser::Parse(std::string_view text) const {
    FieldList fields;
    if (text.empty()) return fields;

    std::string_view rest = text;
    std::string_view found = text;
    const ptime timestamp = FindTimestamp(found);
    if (!timestamp.is_not_a_date_time()) {
        const size_t before = static_cast<size_t>(found.data() - text.data());
        // A prefix of 3 bytes or less (a bracket, a syslog priority) holds no pairs; "time=" right
        // before the timestamp loses its '=' so that the word is no key of an empty value.
        if (before > 3) {
            size_t prefix = before;
            if (text[prefix - 1] == ' ') --prefix;
            if (text[prefix - 1] == '=') --prefix;
            if (prefix > 3) fields = _kvParser.Parse(text.substr(0, prefix));
        }
        rest = text.substr(std::min(before + found.size(), text.size()));
    }
    FieldList suffix = _kvParser.Parse(rest);
    fields.splice(fields.end(), suffix);
    if (!timestamp.is_special()) AppendTimestampField(fields, ParsedValue(Value(timestamp)));
    return fields;
}

ptime AutoParser::FindTimestamp(std::string_view& text) const {
    std::string_view window = text.substr(0, kSearchWindow);
    while (window.size() >= kMinCandidateBytes) {
        if (_dateStartSet.Contains(window[0]) && CouldStartDate(window)) {
            std::string_view attempt = window;
            const ptime found = DetectTimestamp(attempt);
            if (!found.is_special()) {
                text = std::string_view(window.data(), static_cast<size_t>(attempt.data() - window.data()));
                return found;
            }
        }
        const size_t delimiter = _delimiterSet.FindFirstIn(window);
        if (delimiter == std::string_view::npos) break;
        window.remove_prefix(delimiter + 1);
    }
    return ptime(boost::posix_time::not_a_date_time);
}

bool AutoParser::CouldStartDate(std::string_view& text) {
    if (text.empty()) return false;
    if (!IsDigit(text[0])) return IsMonthOrWeekdayName(text);
    size_t digits = 1;
    while (digits < 5 && digits < text.size() && IsDigit(text[digits])) ++digits;
    if (digits < 5 && digits < text.size()) {
        const char next = text[digits];
        if (next == ' ' || next == '-' || next == '/') {
            switch (digits) {
            case 1:
                return text[0] != '0';
            case 2:
                return true;
            case 4:
                return (text[0] == '1' && text[1] == '9') || (text[0] == '2' && text[1] == '0');
            default:
                return false;
            }
        }
    }
    // A number that cannot begin a date is passed over as a whole.
    text.remove_prefix(digits);
    return false;
}

bool AutoParser::IsMonthOrWeekdayName(std::string_view text) {
    if (text.size() < 3) return false;
    const uint32_t key = NameKey(text[0], text[1], text[2]);
    return std::find(std::begin(kNameSet), std::end(kNameSet), key) != std::end(kNameSet);
}
