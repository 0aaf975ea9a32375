#include "common/parsers/CLFParser.h"

#include "common/parsers/ParserText.h"
#include "common/utils/StringConv.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using ConfigError = BaseParser::ConfigError;

// Letters of directives without a name, and those that take one in braces.
constexpr char kPlainLetters[] = "%aABbCcDEeFfhHiklLMmnopPqrRstTuUvVXxIOS";
constexpr char kNamedLetters[] = "CceinopPtx";

bool IsOneOf(char c, const char* letters) { return c != '\0' && std::strchr(letters, c) != nullptr; }

// The character that begins at byte `at` of `text`, for a hint.
std::wstring CharacterAt(const std::string& text, size_t at) {
    return utf8_to_wstring(text.data() + at, CharacterLength(std::string_view(text).substr(at)));
}

// The error of a format, with a marker under its character at byte `at`.
[[noreturn]] void Fail(const std::string& format, size_t at, const char* message, std::wstring hint,
                       const wchar_t* head = L"Error in ") {
    const int position = static_cast<int>(utf8_to_wstring(format.data(), std::min(at, format.size())).size());
    throw ConfigError(head, L"format", message, format, position, std::move(hint));
}

// The "%" definition and the time kind of the contents of %{...}t.
std::pair<std::string, CLFParser::TimeKind> ConvertTime(const std::string& name) {
    if (name == "u") return {"%a %b %e %H:%M:%S%f %Y", CLFParser::FormattedTime};
    if (name == "cu") return {"%Y-%m-%e %H:%M:%S%f", CLFParser::FormattedTime};
    if (name == "sec") return {"%s", CLFParser::FormattedTime};
    if (name == "msec") return {"", CLFParser::MillisecondsTime};
    if (name == "usec") return {"", CLFParser::MicrosecondsTime};
    if (name == "msec_frac" || name == "usec_frac") return {"%f", CLFParser::FormattedTime};
    if (name.compare(0, 6, "begin:") == 0) return {name.substr(6), CLFParser::FormattedTime};
    if (name.compare(0, 4, "end:") == 0) return {name.substr(4), CLFParser::FormattedTime};
    return {name, CLFParser::FormattedTime};
}

// What compiling a format produces.
struct CompiledFormat {
    std::string pattern;
    std::vector<uint32_t> origin;
    std::string timeDefinition;
    CLFParser::TimeKind timeKind = CLFParser::DetectTime;
    std::vector<std::string> namedFields;
    TimestampFormat timeFormat;

    void Put(char c, size_t from) {
        pattern += c;
        origin.push_back(static_cast<uint32_t>(from));
    }
};

// Joins the time directives that follow the %{...}t whose letter is at `letter` (only literal
// text between them) into the time definition; returns the index of the last joined letter.
size_t MergeTimeGroup(const std::string& format, size_t letter, CompiledFormat& out) {
    const size_t size = format.size();
    const char* const message = "Invalid timestamp format in CLF format:";
    size_t last = letter;
    std::string literal;
    size_t at = letter + 1;
    while (at < size) {
        if (format[at] != '%') {
            literal += format[at++];
            continue;
        }
        if (at + 1 == size) Fail(format, at + 1, message, L"Format specifier is expected after '%' sign.");
        if (format[at + 1] == 't') {
            literal += 't';
            at += 2;
            continue;
        }
        if (format[at + 1] != '{') break;
        const size_t close = format.find('}', at + 2);
        if (close == std::string::npos) {
            Fail(format, at + 1, message, L"Cannot find closing } character in the format.");
        }
        if (close + 1 == size) {
            Fail(format, close + 1, message, L"No format specifier after closing } character in the format.");
        }
        if (format[close + 1] != 't') break;
        auto converted = ConvertTime(format.substr(at + 2, close - at - 2));
        out.timeKind = converted.second;
        // "%f" reads the separator before the fraction itself.
        if (converted.first == "%f" && !literal.empty()) literal.pop_back();
        out.timeDefinition += literal + converted.first;
        literal.clear();
        last = close + 1;
        at = close + 2;
    }
    return last;
}

// The field name of a named %p or %P, or of any other named directive.
std::string NamedFieldName(const BaseParser& parser, const std::string& format, char letter, const std::string& name,
                           size_t nameAt) {
    std::string field = name;
    if (letter == 'p') {
        if (name == "canonical") {
            field = "server_port";
        } else if (name == "local" || name == "remote") {
            field = name + "_server_port";
        } else {
            Fail(format, nameAt, "", L"'" + utf8_to_wstring(name) + L"' is invalid format for server port number",
                 L"Invalid CLF format ");
        }
    } else if (letter == 'P') {
        if (name == "pid") {
            field = "process_id";
        } else if (name == "tid" || name == "hextid") {
            field = "thread_id";
        } else {
            Fail(format, nameAt, "", L"'" + utf8_to_wstring(name) + L"' is invalid format for process ID or thread ID",
                 L"Invalid CLF format ");
        }
    }
    return SanitizeConfigFieldName(parser, utf8_to_wstring(field), L"format");
}

CompiledFormat CompileFormat(const BaseParser& parser, const std::string& format) {
    CompiledFormat out;
    const size_t size = format.size();
    int timeGroups = 0;      // time directives with braces met so far
    bool afterTime = false;  // the previous directive was a time directive
    size_t i = 0;
    while (i < size) {
        const char c = format[i];
        if (c == '\\') {
            if (i + 1 == size) {
                out.Put('\\', i);
                break;
            }
            const char* const escapes = "\"\\nrt";
            const char* const meanings = "\"\\\n\r\t";
            const char* escape = std::strchr(escapes, format[i + 1]);
            if (format[i + 1] != '\0' && escape != nullptr) {
                out.Put(meanings[escape - escapes], i);
                i += 2;
            } else {
                // Kept as it is; the next character is read as usual.
                out.Put('\\', i);
                ++i;
            }
            continue;
        }
        if (c != '%') {
            out.Put(c, i++);
            continue;
        }
        out.Put('%', i);
        if (i + 1 == size) Fail(format, i + 1, "Invalid CLF format:", L"Format specifier is expected after '%' sign.");
        size_t at = i + 1;
        if (format[at] == '>') {
            if (++at == size) break;
        }

        char letter;
        size_t letterAt;
        if (format[at] == '{') {
            const size_t close = format.find('}', at + 1);
            if (close == std::string::npos) Fail(format, at, "", L"Cannot find closing } character in the format.");
            out.Put('{', at);
            if (close + 1 == size) Fail(format, close + 1, "", L"Expected format specifier after '}' symbol.");
            letterAt = close + 1;
            letter = format[letterAt];
            if (!IsOneOf(letter, kNamedLetters)) {
                Fail(format, letterAt, "Invalid log format:",
                     letter == ' ' ? std::wstring(L"Format specifier is missing.")
                                   : L"Named fields are not supported with format specifier '" +
                                         CharacterAt(format, letterAt) + L"'.");
            }
            const std::string name = format.substr(at + 1, close - at - 1);
            if (letter == 't') {
                auto converted = ConvertTime(name);
                if (!out.timeDefinition.empty() && out.timeDefinition != converted.first) {
                    Fail(format, letterAt, "Defined format is not supported:",
                         L"Timestamp is already defined before which is different from this definition.");
                }
                if (!afterTime && timeGroups > 0) {
                    Fail(format, letterAt, "",
                         L"Timestamp formats which are scattered in the CLF format are not supported.",
                         L"Invalid CLF format ");
                }
                out.timeDefinition = converted.first;
                out.timeKind = converted.second;
                out.Put('t', letterAt);
                letterAt = MergeTimeGroup(format, letterAt, out);
                ++timeGroups;
                afterTime = true;
                out.timeFormat = TimestampFormat(out.timeDefinition);
                if (out.timeKind == CLFParser::FormattedTime) out.timeFormat.CheckRequiredParts();
            } else if (name.empty()) {
                // "%{}i" is the unnamed %i.
                out.pattern.pop_back();
                out.origin.pop_back();
                afterTime = false;
                out.Put(letter, letterAt);
            } else {
                out.namedFields.push_back(NamedFieldName(parser, format, letter, name, at + 1));
                afterTime = false;
                out.Put(letter, letterAt);
            }
        } else {
            letterAt = at;
            letter = format[letterAt];
            if (!IsOneOf(letter, kPlainLetters)) {
                Fail(format, letterAt, "Invalid log format:",
                     letter == ' '
                         ? std::wstring(L"Format specifier is missing.")
                         : L"Invalid or unsupported format specifier '" + CharacterAt(format, letterAt) + L"'.");
            }
            if (letter != 't') {
                afterTime = false;
            } else if (!afterTime && timeGroups > 0) {
                Fail(format, letterAt, "",
                     L"Timestamp formats which are scattered in the CLF format are not supported.",
                     L"Invalid CLF format ");
            }
            out.Put(letter, letterAt);
        }

        // A text directive reads up to the character after it, so two directives need a delimiter
        // between them; %U stops at the '?' that %q begins with.
        if (letterAt + 2 < size && format[letterAt + 1] == '%' && format[letterAt + 2] != '%' &&
            !(letter == 'U' && format[letterAt + 2] == 'q')) {
            Fail(format, letterAt + 1, "Invalid CLF format:", L"Delimiter is expected before '%' sign.");
        }
        i = letterAt + 1;
    }

    // "\ " in a format stands for a blank.
    std::string pattern;
    std::vector<uint32_t> origin;
    for (size_t p = 0; p < out.pattern.size(); ++p) {
        if (out.pattern[p] == '\\' && p + 1 < out.pattern.size() && out.pattern[p + 1] == ' ') ++p;
        pattern += out.pattern[p];
        origin.push_back(out.origin[p]);
    }
    out.pattern = std::move(pattern);
    out.origin = std::move(origin);
    return out;
}

}  // namespace

CLFParser::CLFParser() { Compile(kDefaultFormat); }

std::shared_ptr<BaseParser> CLFParser::Clone() const { return std::make_shared<CLFParser>(*this); }

void CLFParser::Configure(Configurator& configurator) {
    FieldParser::Configure(configurator);
    std::wstring format;
    if (GetNonBlankOption(configurator, L"format", format)) Compile(wstring_to_utf8(format));
}

void CLFParser::Compile(const std::string& format) {
    CompiledFormat compiled = CompileFormat(*this, format);
    _pattern = std::move(compiled.pattern);
    _patternOrigin = std::move(compiled.origin);
    _timeDefinition = std::move(compiled.timeDefinition);
    _timeKind = compiled.timeKind;
    _namedFields = std::move(compiled.namedFields);
    _timeFormat = std::move(compiled.timeFormat);
    _formatText = utf8_to_wstring(format);
}
