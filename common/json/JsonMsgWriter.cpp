#include "common/json/JsonMsgWriter.h"

#include "common/json/RapidJson.h"
#include "common/utils/Logger.h"
#include "common/utils/Utf8Repair.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Whether any of the eight bytes of `word` needs an escape: below 0x20, '"' or '\'.
inline bool NeedsEscape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    // A byte below 0x20 (and not 0x80 or above), or a byte that became zero.
    const std::uint64_t below = (word - ones * 0x20) & ~word;
    const std::uint64_t zeroQuote = (quote - ones) & ~quote;
    const std::uint64_t zeroBackslash = (backslash - ones) & ~backslash;
    return ((below | zeroQuote | zeroBackslash) & highs) != 0;
}

// Bytes at the start of `text` that are ASCII and need no escape.
inline std::size_t PlainAsciiPrefix(std::string_view text) {
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof(word));
        if ((word & highs) != 0 || NeedsEscape(word)) break;
    }
    while (i < size && p[i] >= 0x20 && p[i] < 0x80 && p[i] != '"' && p[i] != '\\') ++i;
    return i;
}

// The escape of one byte as the JSON library writes it, or 0 for a byte written as it is.
inline char EscapeOf(unsigned char c) {
    switch (c) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return c < 0x20 ? 'u' : 0;
    }
}

}  // namespace

JsonMsgWriter::JsonMsgWriter() : _out(&_own) { _levels.reserve(16); }

void JsonMsgWriter::Begin(std::string& out) {
    _out = &out;
    _levels.clear();
}

void JsonMsgWriter::Clear() {
    _own.clear();
    Begin(_own);
}

void JsonMsgWriter::Prefix() {
    if (_levels.empty()) return;
    Level& level = _levels.back();
    if (level.items > 0) _out->push_back(level.array || level.items % 2 == 0 ? ',' : ':');
    ++level.items;
}

void JsonMsgWriter::Open(char bracket) {
    Prefix();
    _out->push_back(bracket);
    _levels.push_back({0, bracket == '['});
}

void JsonMsgWriter::Close(char bracket) {
    _levels.pop_back();
    _out->push_back(bracket);
}

void JsonMsgWriter::Quoted(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw JsonError("Text too long for a JSON value: " + std::to_string(text.size()) + " bytes");
    }
    std::string& out = *_out;
    // Most texts are ASCII with nothing to escape: one pass finds that, and they are copied whole.
    const std::size_t plain = PlainAsciiPrefix(text);
    if (plain == text.size()) {
        out.push_back('"');
        out.append(text.data(), text.size());
        out.push_back('"');
        return;
    }
    const char* p = text.data() + plain;
    if (!IsValidUtf8(text)) {
        _scratch.clear();
        AppendRepairedUtf8(text, _scratch);
        text = _scratch;
        p = text.data();
    }
    out.push_back('"');
    const char* const end = text.data() + text.size();
    const char* run = text.data();  // start of the bytes not yet written
    while (p != end) {
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof(word));
            if (!NeedsEscape(word)) {
                p += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(*p);
        const char escape = EscapeOf(c);
        if (escape == 0) {
            ++p;
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        out.push_back('\\');
        out.push_back(escape);
        if (escape == 'u') {
            const char digits[4] = {'0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
            out.append(digits, 4);
        }
        run = ++p;
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

void JsonMsgWriter::Key(std::string_view name) {
    Prefix();
    Quoted(name);
}

void JsonMsgWriter::String(std::string_view text) {
    Prefix();
    Quoted(text);
}

void JsonMsgWriter::Int64(std::int64_t value) {
    Prefix();
    char buffer[24];
    _out->append(buffer, static_cast<std::size_t>(rapidjson::internal::i64toa(value, buffer) - buffer));
}

void JsonMsgWriter::Uint64(std::uint64_t value) {
    Prefix();
    char buffer[24];
    _out->append(buffer, static_cast<std::size_t>(rapidjson::internal::u64toa(value, buffer) - buffer));
}

void JsonMsgWriter::Double(double value) {
    if (!std::isfinite(value)) {
        Null();
        return;
    }
    Prefix();
    // The library's own shortest form, as its writer uses it.
    char buffer[32];
    _out->append(buffer, rapidjson::internal::dtoa(
                             value, buffer, rapidjson::Writer<rapidjson::StringBuffer>::kDefaultMaxDecimalPlaces));
}

void JsonMsgWriter::Null() {
    Prefix();
    _out->append("null", 4);
}

void JsonMsgWriter::WriteValue(const Value& value) {
    switch (value.GetType()) {
    case Value::Double:
        Double(value.GetDouble());
        return;
    case Value::Int64:
        Int64(value.GetInt64());
        return;
    case Value::UInt64:
        Uint64(value.GetUInt64());
        return;
    case Value::String:
        String(value.GetString());
        return;
    case Value::Time: {
        static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
        const auto time = value.GetTime();
        if (time.is_special()) {
            Null();
        } else {
            Int64((time - epoch).total_microseconds() / 1000);
        }
        return;
    }
    case Value::Binary: {
        StartArray();
        for (const std::uint8_t byte : value.GetBinary()) Int64(static_cast<std::int8_t>(byte));
        EndArray();
        return;
    }
    case Value::Empty:
        break;
    }
    LOG_ERROR << "ConvertToJSON: Attribute Value seems to be of unknown type or is EMPTY";
    Null();
}
