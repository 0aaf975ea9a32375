#include "common/json/JsonMsgWriter.h"

#include "common/json/RapidJson.h"
#include "common/utils/Logger.h"
#include "common/utils/Utf8Repair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Whether a byte is written as it is (`ascii`: and is ASCII): not below 0x20, '"' or '\'.
constexpr bool IsPlain(unsigned char c, bool ascii) {
    return c >= 0x20 && c != '"' && c != '\\' && (!ascii || c < 0x80);
}

template <bool ascii>
struct PlainTable {
    constexpr PlainTable() : plain() {
        for (unsigned c = 0; c < 256; ++c) plain[c] = IsPlain(static_cast<unsigned char>(c), ascii);
    }
    bool plain[256];
};

template <bool ascii>
constexpr PlainTable<ascii> kPlain{};

#ifdef __SSE2__
// The bytes of the 16 at `text` that are not plain, one bit each.
template <bool ascii>
inline unsigned NotPlainMask(const char* text) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    // As signed bytes, those from 0x80 up are below 0x20 too.
    const __m128i low = ascii ? _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))
                              : _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const __m128i quoteOrBackslash =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, quoteOrBackslash)));
}
#endif

// Index of the first byte at or after `from` that is not plain (`ascii`: or not ASCII); the size
// when there is none.
template <bool ascii>
inline std::size_t SkipPlain(const char* text, std::size_t from, std::size_t size) {
    std::size_t i = from;
#ifdef __SSE2__
    if (size - i >= 16) {
        for (; i + 16 <= size; i += 16) {
            const unsigned mask = NotPlainMask<ascii>(text + i);
            if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        if (i == size) return size;
        // The last 16 bytes, of which those before `i` are plain already.
        const unsigned mask = NotPlainMask<ascii>(text + size - 16);
        return mask == 0 ? size : size - 16 + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (i < size && kPlain<ascii>.plain[p[i]]) ++i;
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

// The longest string the pieces of a value take in; a longer one goes to the text directly.
constexpr std::size_t kStagedTextMax = 1024;
// The most an escape makes of one byte: \u00XX.
constexpr std::size_t kEscapedBytesMax = 6;

// Writes valid UTF-8 `text`, whose first `plain` bytes need no escape, quoted and escaped at `p`,
// which has room for the longest form; returns the end.
char* WriteQuoted(char* p, std::string_view text, std::size_t plain) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    *p++ = '"';
    std::size_t run = 0;  // start of the bytes not yet written
    std::size_t i = plain;
    while ((i = SkipPlain<false>(data, i, size)) != size) {
        std::memcpy(p, data + run, i - run);
        p += i - run;
        const auto c = static_cast<unsigned char>(data[i]);
        const char escape = EscapeOf(c);
        *p++ = '\\';
        *p++ = escape;
        if (escape == 'u') {
            *p++ = '0';
            *p++ = '0';
            *p++ = kHexDigits[c >> 4];
            *p++ = kHexDigits[c & 0xF];
        }
        run = ++i;
    }
    std::memcpy(p, data + run, size - run);
    p += size - run;
    *p++ = '"';
    return p;
}

std::int64_t MillisecondsSinceEpoch(const boost::posix_time::ptime& time) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (time - epoch).total_microseconds() / 1000;
}

}  // namespace

JsonMsgWriter::JsonMsgWriter() : _out(&_own) { _levels.reserve(16); }

void JsonMsgWriter::Begin(std::string& out) {
    _out = &out;
    _levels.clear();
    _staged = 0;
}

void JsonMsgWriter::GrowStage(std::size_t bytes) { _stage.resize(std::max(2 * _stage.size(), _staged + bytes)); }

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
    std::size_t i = SkipPlain<true>(text.data(), 0, text.size());
    if (i == text.size()) {
        out.push_back('"');
        out.append(text.data(), text.size());
        out.push_back('"');
        return;
    }
    if (!IsValidUtf8(text.substr(i))) {
        _scratch.clear();
        AppendRepairedUtf8(text, _scratch);
        text = _scratch;
        i = 0;
    }
    out.push_back('"');
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t run = 0;  // start of the bytes not yet written
    while ((i = SkipPlain<false>(data, i, size)) != size) {
        const auto c = static_cast<unsigned char>(data[i]);
        out.append(data + run, i - run);
        const char escape = EscapeOf(c);
        if (escape == 'u') {
            const char sequence[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
            out.append(sequence, 6);
        } else {
            const char sequence[2] = {'\\', escape};
            out.append(sequence, 2);
        }
        run = ++i;
    }
    out.append(data + run, size - run);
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

void JsonMsgWriter::RawString(std::string_view text) {
    const std::size_t size = text.size();
    if (size <= kStagedTextMax) {
        char* const p = Stage(kEscapedBytesMax * size + 2);
        std::size_t plain;
        if (size < 16) {
            // Names and short values: checked while copied, instead of a pass and a copy call.
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            for (plain = 0; plain < size && kPlain<true>.plain[bytes[plain]]; ++plain) {
                p[plain + 1] = static_cast<char>(bytes[plain]);
            }
        } else {
            plain = SkipPlain<true>(text.data(), 0, size);
            if (plain == size) std::memcpy(p + 1, text.data(), size);
        }
        if (plain == size) {
            p[0] = '"';
            p[size + 1] = '"';
            _staged += size + 2;
            return;
        }
        if (IsValidUtf8(text.substr(plain))) {
            _staged = static_cast<std::size_t>(WriteQuoted(p, text, plain) - _stage.data());
            return;
        }
    }
    Flush();
    Quoted(text);
}

void JsonMsgWriter::RawInt64(std::int64_t value) {
    char* const p = Stage(24);
    _staged += static_cast<std::size_t>(rapidjson::internal::i64toa(value, p) - p);
}

void JsonMsgWriter::RawUint64(std::uint64_t value) {
    char* const p = Stage(24);
    _staged += static_cast<std::size_t>(rapidjson::internal::u64toa(value, p) - p);
}

void JsonMsgWriter::RawValue(const Value& value) {
    switch (value.GetType()) {
    case Value::Int64:
        RawInt64(value.GetInt64());
        return;
    case Value::UInt64:
        RawUint64(value.GetUInt64());
        return;
    case Value::String:
        RawString(value.GetString());
        return;
    case Value::Time: {
        const auto time = value.GetTime();
        if (!time.is_special()) {
            RawInt64(MillisecondsSinceEpoch(time));
            return;
        }
        break;
    }
    default:
        break;
    }
    // A level of its own, where the value is the first item, needs no separator.
    Flush();
    _levels.push_back({0, true});
    WriteValue(value);
    _levels.pop_back();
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
        const auto time = value.GetTime();
        if (time.is_special()) {
            Null();
        } else {
            Int64(MillisecondsSinceEpoch(time));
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
