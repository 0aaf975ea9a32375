#include "common/parsers/CSVParser.h"

#include "common/core/Event.h"
#include "common/parsers/ParserText.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cstring>

namespace {

// One value of a row: [begin, end) in the entry, quotes included when quoted.
struct Piece {
    size_t begin;
    size_t end;
    bool quoted;
};

// Rows rarely have more columns than this; longer ones spill to the heap.
using Pieces = boost::container::small_vector<Piece, 24>;

// Two scans for one byte each: find_first_of would look every byte up in the set.
bool HasLineBreak(std::string_view value) {
    return std::memchr(value.data(), '\n', value.size()) != nullptr ||
           std::memchr(value.data(), '\r', value.size()) != nullptr;
}

// The text between the quotes with each doubled quote made one.
std::string Unquote(std::string_view inner) {
    std::string value;
    value.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        value += inner[i];
        if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
    }
    return value;
}

}  // namespace

std::shared_ptr<BaseParser> CSVParser::Clone() const { return std::make_shared<CSVParser>(*this); }

void CSVParser::Configure(Configurator& configurator) {
    FieldParser::Configure(configurator);
    std::wstring value;
    if (configurator.GetOption(L"fields", value)) ConfigureFields(value);
    if (configurator.GetOption(L"delimiter", value)) ConfigureDelimiter(value);
}

void CSVParser::ConfigureFields(const std::wstring& value) {
    if (value.empty()) throw ConfigError(L"Invalid ", L"fields", " empty value is not allowed.");

    std::vector<std::string> fields;
    bool anyNamed = false;
    size_t start = 0;
    while (true) {
        const size_t comma = value.find(L',', start);
        std::wstring_view item = TrimWhiteSpace(std::wstring_view(value).substr(start, comma - start));
        if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') {
            item = TrimWhiteSpace(item.substr(1, item.size() - 2));
        }
        std::string name = utf8_to_lower(wstring_to_utf8(item.data(), item.size()));
        if (!name.empty()) {
            std::string error;
            if (!ValidateFieldName(name, &error)) throw ConfigError(L"Error in ", L"fields", error);
            if (std::find(fields.begin(), fields.end(), name) != fields.end()) {
                LOG_WARNING << L"Duplicate field name '" << name << L"' is listed for option '" << L"fields"
                            << L"' in the configuration of '" << _name << L"' parser.";
            }
            anyNamed = true;
        }
        fields.push_back(std::move(name));
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }

    if (fields.size() < 2) {
        throw ConfigError(L"Error in ", L"fields",
                          "Invalid configuration for CSV parser. At least two fields should be defined.");
    }
    if (!anyNamed) {
        throw ConfigError(L"Error in ", L"fields",
                          "Invalid configuration for CSV parser. All specified fields are empty.");
    }
    _fields = std::move(fields);
}

void CSVParser::ConfigureDelimiter(const std::wstring& value) {
    if (value.empty()) throw ConfigError(L"Invalid ", L"delimiter", " empty value is not allowed.");
    std::wstring delimiter = value;
    if (delimiter.front() == L'"') {
        if (delimiter.size() < 3 || delimiter.back() != L'"') {
            throw ConfigError(L"Error in ", L"delimiter",
                              "Invalid delimiter defined in the configuration. Cannot set such delimiter");
        }
        delimiter = delimiter.substr(1, delimiter.size() - 2);
    }
    _delimiter = wstring_to_utf8(UnescapeDelimiters(delimiter));
}

void CSVParser::Validate() const {
    if (_fields.empty()) throw ConfigError(L"Missed required ", L"fields", "");
    if (_delimiter.empty()) throw ConfigError(L"Missed required ", L"delimiter", "");
}

// Most delimiters are one byte, which a byte compare and memchr find fastest.
bool CSVParser::DelimiterAt(std::string_view text, size_t position) const {
    if (_delimiter.size() == 1) return text[position] == _delimiter[0];
    return text.compare(position, _delimiter.size(), _delimiter) == 0;
}

size_t CSVParser::FindDelimiter(std::string_view text, size_t from) const {
    if (_delimiter.size() != 1) return text.find(_delimiter, from);
    const void* found = std::memchr(text.data() + from, _delimiter[0], text.size() - from);
    return found == nullptr ? std::string_view::npos : static_cast<const char*>(found) - text.data();
}

FieldList CSVParser::Parse(std::string_view text) const {
    FieldList result;
    if (text.empty() || _fields.empty() || _delimiter.empty()) return result;

    const size_t n = text.size();
    const size_t expected = _fields.size();
    Pieces pieces;
    size_t end = 0;  // where the previous value ended
    while (true) {
        size_t begin = 0;
        if (!pieces.empty()) {
            if (end == n || !DelimiterAt(text, end)) break;
            begin = end + _delimiter.size();
        }
        if (pieces.size() == expected) {
            if (_debug) {
                ORVA_LOG_SUPPRESSED(Logger::Warning)
                    << L"Parser is configured to expect " << expected << L" fields, but instead more than " << expected
                    << L" fields were found in the input. Ignoring the input.";
            }
            return result;
        }

        if (begin < n && text[begin] == '"') {
            size_t quote = text.find('"', begin + 1);
            while (quote != std::string_view::npos && quote + 1 < n && text[quote + 1] == '"') {
                quote = text.find('"', quote + 2);
            }
            if (quote == std::string_view::npos) {
                if (_debug) {
                    ORVA_LOG_SUPPRESSED(Logger::Warning)
                        << L"Invalid CSV data. Cannot find closing double quoted character for field '"
                        << _fields[pieces.size()] << L"'";
                }
                return result;
            }
            end = quote + 1;
            pieces.push_back({begin, end, true});
            continue;
        }

        const size_t found = FindDelimiter(text, begin);
        if (found != std::string_view::npos) {
            end = found;
        } else {
            // The last value: one line end and then one blank at the end of the entry are not
            // part of it.
            end = n;
            if (end > begin && text[end - 1] == '\n') {
                --end;
                if (end > begin && text[end - 1] == '\r') --end;
            }
            if (end > begin && text[end - 1] == ' ') --end;
        }
        if (HasLineBreak(text.substr(begin, end - begin))) {
            if (_debug) {
                ORVA_LOG_SUPPRESSED(Logger::Warning)
                    << L"Invalid csv log. Unexpected newline character detected in the field '"
                    << _fields[pieces.size()] << L"'. Cannot parse such data.";
            }
            return result;
        }
        pieces.push_back({begin, end, false});
        if (found == std::string_view::npos) end = n;
    }

    if (pieces.size() != expected) {
        if (_debug) {
            ORVA_LOG_SUPPRESSED(Logger::Warning)
                << L"Log entry does not coincide with the fields defined in the configuration or it's non-csv log."
                << L" Detected " << pieces.size() << L" fields in the log while " << expected
                << L" fields were expected." << L" Cannot parse such data.";
        }
        return result;
    }

    for (size_t i = 0; i < expected; ++i) {
        if (_fields[i].empty()) continue;
        const Piece& piece = pieces[i];
        if (!piece.quoted) {
            result.emplace_back(_fields[i], text.substr(piece.begin, piece.end - piece.begin));
            continue;
        }
        const std::string_view inner = text.substr(piece.begin + 1, piece.end - piece.begin - 2);
        if (inner.find('"') == std::string_view::npos) {
            result.emplace_back(_fields[i], inner);
        } else {
            result.emplace_back(_fields[i], ParsedValue(Value(Unquote(inner)), inner));
        }
    }
    return result;
}
