#include "common/parsers/JSONParser.h"

#include "common/json/RapidJson.h"
#include "common/parsers/DataFieldName.h"
#include "common/utils/HintStream.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Numbers arrive as text so that their spans are exact and integers keep all 64 bits; the copy
// is parsed in place.
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;

// Each level of nesting adds at least one character to the names inside it, so the leaves of
// containers nested deeper than this would all have names longer than any field an event keeps:
// such containers are passed over, which also bounds the names built for hostile input.
constexpr size_t kMaxDepth = 64;

bool IsStructural(char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
        return true;
    default:
        return false;
    }
}

// Receives the reader's events and turns every leaf into a field. Containers are tracked on an
// explicit stack, never by recursion. `_path` is the name of the container being read; a member
// or element name is built from it. The reader hands over strings and numbers as pointers into
// the copy, whose offsets are those of the entry; a literal is found from the end of the
// previous token, as only blanks and punctuation lie between two tokens.
class Flattener : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Flattener> {
public:
    Flattener(std::string_view text, const char* copy, bool debug, FieldList& fields)
        : _text(text), _copy(copy), _debug(debug), _fields(fields) {}

    bool ScalarRoot() const { return _scalarRoot; }

    bool Null() { return Literal(4); }
    bool Bool(bool value) { return Literal(value ? 4 : 5); }

    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        const size_t offset = static_cast<size_t>(str - _copy);
        _cursor = offset + length;
        std::string name;
        if (!LeafName(name)) return true;
        const std::string_view number = _text.substr(offset, length);
        if (number.find_first_of(".eE") == std::string_view::npos) {
            const char* end = number.data() + number.size();
            int64_t signedValue = 0;
            if (std::from_chars(number.data(), end, signedValue).ec == std::errc()) {
                _fields.emplace_back(std::move(name), ParsedValue(Value(signedValue), number));
                return true;
            }
            uint64_t unsignedValue = 0;
            if (std::from_chars(number.data(), end, unsignedValue).ec == std::errc()) {
                _fields.emplace_back(std::move(name), ParsedValue(Value(unsignedValue), number));
                return true;
            }
        }
        _fields.emplace_back(std::move(name), number);
        return true;
    }

    bool String(const char* str, rapidjson::SizeType length, bool) {
        const size_t offset = static_cast<size_t>(str - _copy);
        const size_t rawEnd = RawStringEnd(offset, length);
        _cursor = rawEnd + 1;
        std::string name;
        if (!LeafName(name)) return true;
        const std::string_view raw = _text.substr(offset, rawEnd - offset);
        if (raw.size() == length) {
            _fields.emplace_back(std::move(name), raw);
        } else {
            _fields.emplace_back(std::move(name), ParsedValue(Value(std::string(str, length)), raw));
        }
        return true;
    }

    bool Key(const char* str, rapidjson::SizeType length, bool) {
        const size_t offset = static_cast<size_t>(str - _copy);
        _cursor = RawStringEnd(offset, length) + 1;
        if (_skipDepth != 0) return true;
        if (_path.empty()) {
            _member.assign(str, length);
        } else {
            _member.assign(_path).append(1, '_').append(str, length);
        }
        std::string error;
        _memberValid = SanitizeDataFieldName(_member, &error);
        if (!_memberValid && _debug) {
            ORVA_LOG_SUPPRESSED(Logger::Warning) << "Skipping value with invalid field name: " << error;
        }
        return true;
    }

    bool StartObject() { return Open(false); }
    bool StartArray() { return Open(true); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

private:
    struct Level {
        bool array;
        uint64_t nextIndex;
        // How to get the parent's path back: an element's name only extends it, so cutting it
        // back is enough; a member's name may be rewritten, so the parent's path is kept.
        size_t parentLength;
        std::string parentPath;
        bool keepsParentPath;
    };

    // The name of the value about to be read; false when it gets no field (the root, or a
    // member whose name was refused).
    bool ValueName(std::string& name, bool& element) {
        Level& level = _levels.back();
        element = level.array;
        if (level.array) {
            name = _path.empty() ? std::string("_") : _path;
            name += std::to_string(level.nextIndex++);
            return true;
        }
        if (!_memberValid) return false;
        name = _member;
        return true;
    }

    bool LeafName(std::string& name) {
        if (_skipDepth != 0) return false;
        if (_levels.empty()) {
            _scalarRoot = true;
            return false;
        }
        bool element = false;
        return ValueName(name, element);
    }

    bool Literal(size_t length) {
        size_t start = _cursor;
        while (start < _text.size() && IsStructural(_text[start])) ++start;
        _cursor = start + length;
        std::string name;
        if (LeafName(name)) _fields.emplace_back(std::move(name), _text.substr(start, length));
        return true;
    }

    bool Open(bool array) {
        if (_skipDepth != 0) {
            ++_skipDepth;
            return true;
        }
        if (_levels.empty()) {
            _levels.push_back({array, 0, 0, std::string(), false});
            return true;
        }
        std::string name;
        bool element = false;
        if (!ValueName(name, element) || _levels.size() == kMaxDepth) {
            _skipDepth = 1;
            return true;
        }
        Level level{array, 0, _path.size(), std::string(), !element};
        if (element) {
            _path.swap(name);
        } else {
            level.parentPath.swap(_path);
            _path.swap(name);
        }
        _levels.push_back(std::move(level));
        return true;
    }

    bool Close() {
        if (_skipDepth != 0) {
            --_skipDepth;
            return true;
        }
        Level& level = _levels.back();
        if (level.keepsParentPath) {
            _path.swap(level.parentPath);
        } else {
            _path.resize(level.parentLength);
        }
        _levels.pop_back();
        return true;
    }

    // Offset of the closing quote of the string whose text starts at `offset` and decodes to
    // `length` bytes. Escapes only ever make the text shorter, so when none lies within the
    // first `length` bytes the quote follows them.
    size_t RawStringEnd(size_t offset, size_t length) const {
        const char* begin = _text.data() + offset;
        if (std::memchr(begin, '\\', length) == nullptr && offset + length < _text.size() &&
            _text[offset + length] == '"') {
            return offset + length;
        }
        size_t i = offset;
        while (i < _text.size() && _text[i] != '"') i += _text[i] == '\\' ? 2 : 1;
        return i;
    }

    const std::string_view _text;
    const char* const _copy;
    const bool _debug;
    FieldList& _fields;
    std::vector<Level> _levels;
    std::string _path;
    std::string _member;
    bool _memberValid = false;
    size_t _skipDepth = 0;  // > 0 inside a container whose member name was refused
    size_t _cursor = 0;     // just after the last token whose end is known
    bool _scalarRoot = false;
};

// The diagnostic of a document the reader refused: an excerpt of the entry that ends where the
// reader stopped, with the reader's description of the error under it.
void ReportParseError(const BaseParser& parser, std::string_view text, size_t offset, const wchar_t* description) {
    std::string shown;
    bool cutFront = false;
    const size_t end = offset == 0 ? 0 : offset - 1;
    if (offset <= 160) {
        shown = std::string(text.substr(0, end));
    } else {
        cutFront = true;
        std::string_view window = text.substr(offset - 160, 159);
        const size_t lineEnd = window.find_first_of("\r\n");
        if (lineEnd != std::string_view::npos && lineEnd + 1 < window.size() &&
            (window[lineEnd + 1] == '\r' || window[lineEnd + 1] == '\n')) {
            window.remove_prefix(lineEnd + 2);
        }
        shown = std::string(window);
    }
    const bool multiLine = shown.find_first_of("\r\n") != std::string::npos;
    const std::wstring excerpt = utf8_to_wstring(shown);
    const std::wstring head = cutFront ? L"..." : L"";
    const std::wstring tail = !cutFront || offset != text.size() ? L"..." : L"";
    const int column = multiLine ? 0 : 1 + static_cast<int>(head.size() + excerpt.size());

    HintStream stream;
    stream << L"Parser '" << parser.GetName() << L"' error:" << HintStream::NewLine << HintStream::NewLine
           << L"Failed to parse the input:" << HintStream::NewLine << HintStream::NewLine << L'"' << head << excerpt
           << tail << L'"';
    stream.WriteMarker(HintMarker(column, description));
    stream << HintStream::NewLine << HintStream::NewLine;
    ORVA_LOG_SUPPRESSED(Logger::Warning) << stream;
}

}  // namespace

std::shared_ptr<BaseParser> JSONParser::Clone() const { return std::make_shared<JSONParser>(*this); }

FieldList JSONParser::Parse(std::string_view text) const {
    FieldList fields;
    if (text.empty()) return fields;

    std::string copy(text);
    Flattener flattener(text, copy.data(), _debug, fields);
    rapidjson::InsituStringStream stream(copy.data());
    rapidjson::ParseResult result;
    bool failed = false;
    try {
        result = ReadJson<kParseFlags>(stream, flattener);
        failed = result.IsError();
    } catch (const JsonError&) {
        failed = true;  // a broken check inside the reader: the entry is not usable JSON
    }
    if (failed) {
        if (_debug && result.IsError()) {
            const char* description = rapidjson::GetParseError_En(result.Code());
            ReportParseError(*this, text, result.Offset(),
                             utf8_to_wstring(description, std::strlen(description)).c_str());
        }
        return FieldList();
    }
    if (flattener.ScalarRoot()) {
        if (_debug) {
            ORVA_LOG_SUPPRESSED(Logger::Warning) << "Failed to parse: the input is neither JSON object nor JSON array.";
        }
        return FieldList();
    }
    return fields;
}
