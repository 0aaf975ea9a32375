// Log entries come from outside: the csv, ltsv, json and regex parsers must turn any bytes into
// fields whose spans lie inside the entry, or into nothing; never a crash, a hang or an escaped
// exception. Rows, items and documents built at random with known contents must come back
// exactly; damaged ones (truncated, with stray quotes, flipped bytes, thousands of brackets)
// must not break anything.
#include "common/parsers/CSVParser.h"
#include "common/parsers/JSONParser.h"
#include "common/parsers/LTSVParser.h"
#include "common/parsers/ParseExecutor.h"
#include "common/parsers/RegexParser.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/FuzzWatchdog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using testparsers::Configured;
using testparsers::Describe;

class Random {
public:
    explicit Random(uint32_t seed) : _rng(seed) {}

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(_rng); }
    bool OneIn(size_t n) { return Below(n) == 0; }
    std::string Bytes(size_t maxLength) {
        std::string bytes(Below(maxLength + 1), '\0');
        for (char& c : bytes) c = static_cast<char>(Below(256));
        return bytes;
    }
    std::string From(const std::string& alphabet, size_t minLength, size_t maxLength) {
        std::string text(minLength + Below(maxLength - minLength + 1), ' ');
        for (char& c : text) c = alphabet[Below(alphabet.size())];
        return text;
    }
    uint64_t Number() { return std::uniform_int_distribution<uint64_t>()(_rng); }

private:
    std::mt19937 _rng;
};

// Damages a text: cuts it, flips bytes, or puts quotes, brackets or line ends into it.
std::string Damage(Random& random, std::string text) {
    const size_t count = 1 + random.Below(4);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = random.Below(text.size() + 1);
        switch (random.Below(5)) {
        case 0:
            text.resize(at);
            break;
        case 1:
            if (at < text.size()) text[at] = static_cast<char>(random.Below(256));
            break;
        case 2:
            text.insert(at, 1, "\"'{}[]:,\\\t\r\n\0"[random.Below(14)]);
            break;
        case 3:
            text.insert(at, random.Bytes(8));
            break;
        default:
            text.erase(at, random.Below(4));
            break;
        }
    }
    return text;
}

// What must hold for any result: spans inside the entry, names present, and the executor's
// positions inside the entry too.
void CheckResult(const BaseParser& parser, const std::string& text, const std::string& label) {
    const FieldList fields = parser.Execute(text, "");
    const std::less_equal<const char*> notAfter;
    for (const Field& field : fields) {
        EXPECT_FALSE(field.name.empty()) << label;
        if (field.span.empty()) continue;
        EXPECT_TRUE(notAfter(text.data(), field.span.data()) &&
                    notAfter(field.span.data() + field.span.size(), text.data() + text.size()))
            << label << ": " << Describe(field);
    }
    const FieldMap map = ParseExecutor(parser.Clone()).Execute(text);
    for (const auto& [name, value] : map) {
        if (value.start == 0xFFFF) continue;
        EXPECT_LE(static_cast<size_t>(value.start) + value.length, text.size()) << label << ": " << name;
    }
}

// The text a field stands for.
std::string TextOf(const Field& field) {
    return field.value.GetType() == Value::String ? field.value.GetString() : std::string(field.span);
}

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\n\v\f\r";
    const size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

TEST(DataParserFuzzTest, CsvRowsComeBackAndDamagedRowsDoNoHarm) {
    fuzzsupport::Watchdog watchdog;
    const wchar_t* const delimiters[] = {L",", L";;", L"\\t", L"\" \"", L"|"};
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        Random random(seed);
        const std::wstring delimiterOption = delimiters[random.Below(std::size(delimiters))];
        const auto parser = Configured<CSVParser>({{L"fields", L"a,b,c,d"}, {L"delimiter", delimiterOption}});
        const std::string& delimiter = parser->GetDelimiter();

        // A row of four values, each quoted when it must be or at random.
        std::vector<std::string> values;
        std::string row;
        for (size_t i = 0; i < 4; ++i) {
            std::string value = random.From("ab ;,|\t\"\r\nx", 0, 8);
            const bool mustQuote =
                value.find_first_of(delimiter + "\r\n") != std::string::npos || (!value.empty() && value[0] == '"');
            if (i > 0) row += delimiter;
            if (mustQuote || random.OneIn(3)) {
                row += '"';
                for (char c : value) row += c == '"' ? std::string("\"\"") : std::string(1, c);
                row += '"';
            } else {
                row += value;
            }
            values.push_back(Trimmed(value));
        }
        if (random.OneIn(3)) row += random.OneIn(2) ? "\r\n" : "\n";

        const std::string label = "seed " + std::to_string(seed) + " csv row " + row;
        watchdog.Begin(label);
        std::vector<std::string> got;
        for (const Field& field : parser->Execute(row, "")) got.push_back(TextOf(field));
        EXPECT_EQ(got, values) << label;
        CheckResult(*parser, row, label);

        const std::string damaged = random.OneIn(4) ? random.Bytes(200) : Damage(random, row);
        watchdog.Begin("seed " + std::to_string(seed) + " damaged csv row " + damaged);
        const FieldList fields = parser->Execute(damaged, "");
        EXPECT_TRUE(fields.empty() || fields.size() == 4) << damaged;
        CheckResult(*parser, damaged, damaged);
    }
}

TEST(DataParserFuzzTest, LtsvItemsComeBackAndDamagedEntriesDoNoHarm) {
    fuzzsupport::Watchdog watchdog;
    const auto parser = Configured<LTSVParser>({});
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        Random random(seed);
        std::string entry;
        std::vector<std::string> expected;
        const size_t items = 1 + random.Below(8);
        for (size_t i = 0; i < items; ++i) {
            const std::string label = "k" + std::to_string(i) + random.From("abcXYZ019_", 0, 6);
            const std::string value = random.From("ab :/[]=\r\n\x01\xc3\xa9", 0, 12);
            if (i > 0) entry += '\t';
            entry += label + ":" + value;
            std::string lower = label;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!value.empty()) expected.push_back(lower + "=" + Trimmed(value));
        }

        const std::string label = "seed " + std::to_string(seed) + " ltsv entry " + entry;
        watchdog.Begin(label);
        std::vector<std::string> got;
        for (const Field& field : parser->Execute(entry, "")) got.push_back(field.name + "=" + TextOf(field));
        EXPECT_EQ(got, expected) << label;
        CheckResult(*parser, entry, label);

        const std::string damaged = random.OneIn(4) ? random.Bytes(200) : Damage(random, entry);
        watchdog.Begin("seed " + std::to_string(seed) + " damaged ltsv entry " + damaged);
        CheckResult(*parser, damaged, damaged);
    }
}

// A random JSON document with the fields the parser must make of it, each as name, kind,
// text and offset.
class DocumentBuilder {
public:
    explicit DocumentBuilder(Random& random) : _random(random) {}

    std::string text;
    std::vector<std::string> fields;

    void Root() {
        Blanks();
        if (_random.OneIn(2)) {
            Object("", 0);
        } else {
            Array("", 0);
        }
        Blanks();
    }

private:
    void Blanks() {
        if (_random.OneIn(3)) text += _random.From(" \t\r\n", 1, 3);
    }

    void Value(const std::string& name, int depth) {
        Blanks();
        const size_t kind = _random.Below(depth >= 5 ? 5 : 7);
        if (kind == 5) {
            Object(name, depth + 1);
        } else if (kind == 6) {
            Array(name, depth + 1);
        } else if (kind == 0) {
            String(name);
        } else if (kind == 1) {
            Integer(name);
        } else if (kind == 2) {
            Leaf(name, _random.OneIn(2) ? "1.5e-3" : "-0.25");
        } else {
            const char* literals[] = {"true", "false", "null"};
            Leaf(name, literals[_random.Below(3)]);
        }
        Blanks();
    }

    void Object(const std::string& name, int depth) {
        text += '{';
        const size_t members = _random.Below(5);
        for (size_t i = 0; i < members; ++i) {
            if (i > 0) text += ',';
            Blanks();
            const std::string key = _random.From("abcxyz", 1, 4);
            text += "\"" + key + "\"";
            Blanks();
            text += ':';
            Value(name.empty() ? key : name + "_" + key, depth);
        }
        Blanks();
        text += '}';
    }

    void Array(const std::string& name, int depth) {
        text += '[';
        const size_t elements = _random.Below(5);
        for (size_t i = 0; i < elements; ++i) {
            if (i > 0) text += ',';
            Value((name.empty() ? "_" : name) + std::to_string(i), depth);
        }
        Blanks();
        text += ']';
    }

    void Leaf(const std::string& name, const std::string& literal) {
        fields.push_back(name + "[" + literal + "]@" + std::to_string(text.size()));
        text += literal;
    }

    void Integer(const std::string& name) {
        const uint64_t number = _random.Number() >> _random.Below(64);
        std::string digits;
        std::string value;
        if (number > static_cast<uint64_t>(INT64_MAX) || _random.OneIn(2)) {
            digits = std::to_string(number);
            value = digits;
        } else {
            digits = std::to_string(-static_cast<int64_t>(number));
            value = digits;
        }
        fields.push_back(name + ":" + value + "[" + digits + "]@" + std::to_string(text.size()));
        text += digits;
    }

    void String(const std::string& name) {
        std::string raw;
        std::string decoded;
        const size_t length = _random.Below(8);
        for (size_t i = 0; i < length; ++i) {
            switch (_random.Below(8)) {
            case 0:
                raw += "\\n";
                decoded += '\n';
                break;
            case 1:
                raw += "\\\"";
                decoded += '"';
                break;
            case 2:
                raw += "\\u00e9";
                decoded += "\xc3\xa9";
                break;
            case 3:
                raw += "\\\\";
                decoded += '\\';
                break;
            default: {
                const char c = "ab c:,{}[]\xc3\xa9"[_random.Below(12)];
                raw += c;
                decoded += c;
            }
            }
        }
        text += '"';
        if (raw == decoded) {
            fields.push_back(name + "[" + raw + "]@" + std::to_string(text.size()));
        } else {
            fields.push_back(name + "\"" + decoded + "\"[" + raw + "]@" + std::to_string(text.size()));
        }
        text += raw + '"';
    }

    Random& _random;
};

TEST(DataParserFuzzTest, JsonDocumentsComeBackAndDamagedOnesDoNoHarm) {
    fuzzsupport::Watchdog watchdog;
    const auto parser = Configured<JSONParser>({});
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        Random random(seed);
        DocumentBuilder document(random);
        document.Root();
        const std::string& text = document.text;

        const std::string label = "seed " + std::to_string(seed) + " json document " + text;
        watchdog.Begin(label);
        EXPECT_EQ(Describe(parser->Parse(text), text), document.fields) << label;
        CheckResult(*parser, text, label);

        // Cut before its last bracket, no document is complete.
        const size_t last = text.find_last_of("]}");
        const std::string truncated = text.substr(0, random.Below(last + 1));
        watchdog.Begin("seed " + std::to_string(seed) + " truncated json " + truncated);
        EXPECT_TRUE(parser->Parse(truncated).empty()) << truncated;

        std::string damaged;
        switch (random.Below(4)) {
        case 0:
            damaged = random.Bytes(200);
            break;
        case 1: {
            // Thousands of brackets, closed or not, around a damaged document.
            const size_t depth = 1000 + random.Below(20000);
            std::string open;
            for (size_t i = 0; i < depth; ++i) open += random.OneIn(3) ? "{\"k\":" : "[";
            damaged = open + text;
            if (random.OneIn(2)) {
                for (size_t i = depth; i-- > 0;) damaged += open[i] == '[' ? "]" : "}";
            }
            break;
        }
        default:
            damaged = Damage(random, text);
        }
        watchdog.Begin("seed " + std::to_string(seed) + " damaged json " + damaged.substr(0, 500));
        CheckResult(*parser, damaged, "damaged json " + damaged.substr(0, 500));
    }
}

TEST(DataParserFuzzTest, RegexMatchesStayInsideTheEntry) {
    fuzzsupport::Watchdog watchdog;
    // Harmless and pathological expressions; the library gives up on the bombs, and the time it
    // takes grows with the text, so bombs get short texts.
    struct Format {
        const wchar_t* text;
        bool bomb;
    };
    const Format formats[] = {
        {L"(?<a>\\w+)\\s+(?<b>\\S+)", false},
        {L"^(?<date>\\d{4}-\\d{2}-\\d{2}) (?<level>[A-Z]+) (?<msg>.*)$", false},
        {L"(?<empty>)", false},
        {L"(?<any>[\\s\\S]*)", false},
        {L"(?<=\\n)(?<line>[^\\r\\n]+)", false},
        {L"(?<q>\"[^\"]*\")|(?<w>\\w+)", false},
        {L"(?<x>(a|aa)*b)", true},
        {L"(?<x>(a*)*b)", true},
        {L"(?<x>(.*a){12})", true},
        {L"(?<x>(x+x+)+y)", true},
    };
    std::vector<std::shared_ptr<RegexParser>> parsers;
    for (const Format& format : formats) parsers.push_back(Configured<RegexParser>({{L"format", format.text}}));

    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        Random random(seed);
        const size_t which = random.Below(std::size(formats));
        const bool small = formats[which].bomb;
        std::string text;
        switch (random.Below(4)) {
        case 0:
            text = random.Bytes(small ? 40 : 400);
            break;
        case 1:
            text = random.From("ax ", small ? 10 : 10, small ? 40 : 3000);
            break;
        case 2:
            text = "2024-05-06 ERROR " + random.From("abc \"\r\n\xc3\xa9", 0, small ? 30 : 300);
            break;
        default:
            text = Damage(random, "2024-05-06 WARN \"quoted\" text\nsecond line");
        }
        const std::string label = "seed " + std::to_string(seed) + " regex " + wstring_to_utf8(formats[which].text);
        watchdog.Begin(label);
        CheckResult(*parsers[which], text, label);
    }
}

}  // namespace
