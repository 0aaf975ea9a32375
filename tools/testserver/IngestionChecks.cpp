#include "tools/testserver/IngestionChecks.h"

#include "common/json/RapidJson.h"

#include <isa-l/igzip_lib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::string GunzipBody(std::string_view wire, std::size_t limit, std::string& out) {
    out.clear();
    z_stream stream{};
    // 16 + 15: the gzip wrapper only; a zlib or raw stream is not a gzip body.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return "cannot start the inflater";
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire.data()));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(wire.size(), UINT_MAX));
    std::string error;
    std::size_t produced = 0;
    // The trailer's size (modulo 2^32, and only a claim) makes a good first guess: a body then
    // usually decodes without growing the buffer.
    std::size_t guess = std::max<std::size_t>(wire.size() * 4, 4096);
    if (wire.size() >= 18) {
        const auto* trailer = reinterpret_cast<const unsigned char*>(wire.data() + wire.size() - 4);
        const std::size_t claimed = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | std::size_t(trailer[3]) << 24;
        // Deflate packs at most 1032 bytes into one.
        guess = std::max<std::size_t>(std::min(claimed + 1, wire.size() * 1032), 4096);
    }
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (produced == out.size()) {
            if (produced >= limit) {
                error = std::string(kGunzipTooLarge);
                break;
            }
            out.resize(std::min(std::max(guess, produced * 2), limit + 1));
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt before = stream.avail_out;
        result = inflate(&stream, Z_NO_FLUSH);
        produced += before - stream.avail_out;
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            error = "the gzip data ends early";
            break;
        }
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            error = std::string("invalid gzip data: ") + (stream.msg ? stream.msg : zError(result));
            break;
        }
    }
    if (error.empty() && produced > limit) error = std::string(kGunzipTooLarge);
    if (error.empty() && (stream.avail_in != 0 || wire.size() > UINT_MAX))
        error = "bytes after the end of the gzip member";
    inflateEnd(&stream);
    out.resize(error.empty() ? produced : 0);
    return error;
}

std::string GunzipBodyFast(std::string_view wire, std::size_t limit, std::string& out) {
    // A gzip member is at least 18 bytes; its trailer ends with the size modulo 2^32.
    if (wire.size() < 18 || wire.size() > UINT32_MAX) return GunzipBody(wire, limit, out);
    const auto* trailer = reinterpret_cast<const unsigned char*>(wire.data() + wire.size() - 4);
    const std::uint32_t claimed = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | std::uint32_t(trailer[3]) << 24;
    if (claimed > limit || claimed == 0) return GunzipBody(wire, limit, out);
    thread_local std::unique_ptr<inflate_state> state(new inflate_state);
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;  // the header is read and the trailer's checksum checked
    // Only bytes beyond the text already there are zeroed; the inflater writes over all of them.
    out.resize(claimed);
    state->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(wire.data()));
    state->avail_in = static_cast<std::uint32_t>(wire.size());
    state->next_out = reinterpret_cast<std::uint8_t*>(out.data());
    state->avail_out = claimed;
    const int result = isal_inflate(state.get());
    if (result != ISAL_DECOMP_OK || state->block_state != ISAL_BLOCK_FINISH || state->avail_in != 0 ||
        state->total_out != claimed) {
        return GunzipBody(wire, limit, out);
    }
    return std::string();
}

std::string SignedText(std::string_view method, std::string_view path, std::string_view timestamp,
                       std::string_view body) {
    std::string text;
    text.reserve(method.size() + path.size() + timestamp.size() + body.size());
    text.append(method).append(path).append(timestamp).append(body);
    return text;
}

std::string HmacSha1Base64(std::string_view key, std::string_view text) {
    static const unsigned char kNoKey = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const void* keyBytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
    if (key.size() > INT_MAX ||
        !HMAC(EVP_sha1(), keyBytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
              text.size(), digest, &length)) {
        throw std::runtime_error("HMAC-SHA1 failed");
    }
    std::string encoded(4 * ((length + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
    return encoded;
}

namespace {

constexpr unsigned kParseFlags = rapidjson::kParseValidateEncodingFlag;

std::string ParseErrorText(rapidjson::ParseErrorCode code, std::size_t offset) {
    return std::string("not JSON: ") + rapidjson::GetParseError_En(code) + " at offset " + std::to_string(offset);
}

// Follows the batch's structure while the reader walks it: depth counts the open arrays and
// objects, so the messages array is at depth 1 and its messages start at depth 2.
template <class Stream>
class BatchHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, BatchHandler<Stream>> {
public:
    BatchHandler(Stream& stream, BatchBody& batch, bool keepMessages)
        : _stream(stream), _batch(batch), _keep(keepMessages) {}

    std::string error;
    bool sawMessages = false;

    bool Default() { return Scalar(); }
    bool Bool(bool value) {
        if (_depth == 1 && _key == "timestampValidation") {
            _batch.timestampValidation = value;
            return true;
        }
        return Scalar();
    }
    bool Key(const char* name, rapidjson::SizeType length, bool) {
        if (_depth == 1) _key.assign(name, length);
        return true;
    }
    bool StartObject() {
        if (_depth == 1 && !CheckMember()) return false;
        if (_depth == 2 && _inMessages) {
            ++_batch.events;
            _messageStart = _stream.Tell();  // the reader calls before it takes the '{'
        }
        ++_depth;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --_depth;
        if (_depth == 2 && _inMessages && _keep) {
            const std::size_t end = _stream.Tell() + 1;  // the reader calls before it takes the '}'
            _batch.messages.emplace_back(_stream.head_ + _messageStart, end - _messageStart);
        }
        return true;
    }
    bool StartArray() {
        if (_depth == 0) return Fail("the body is not a JSON object");
        if (_depth == 1) {
            if (_key == "messages") {
                _inMessages = true;
                sawMessages = true;
            } else if (!CheckMember()) {
                return false;
            }
        }
        if (_depth == 2 && _inMessages) return Fail("a message is not a JSON object");
        ++_depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --_depth;
        if (_depth == 1) _inMessages = false;
        return true;
    }

private:
    bool Scalar() {
        if (_depth == 0) return Fail("the body is not a JSON object");
        if (_depth == 1) return CheckMember();
        if (_depth == 2 && _inMessages) return Fail("a message is not a JSON object");
        return true;
    }
    // A member of the body that is not the array of messages nor the boolean flag.
    bool CheckMember() {
        if (_key == "messages") return Fail("\"messages\" is not an array");
        if (_key == "timestampValidation") return Fail("\"timestampValidation\" is not a boolean");
        return true;
    }
    bool Fail(const char* text) {
        error = text;
        return false;
    }

    Stream& _stream;
    BatchBody& _batch;
    const bool _keep;
    int _depth = 0;
    bool _inMessages = false;
    std::string _key;
    std::size_t _messageStart = 0;
};

}  // namespace

LoginBody ReadLoginBody(std::string_view json) {
    LoginBody login;
    JsonDocument document;
    if (document.Parse<kParseFlags>(json).IsError()) {
        login.error = ParseErrorText(document.GetParseError(), document.GetErrorOffset());
        return login;
    }
    if (!document.IsObject()) {
        login.error = "the body is not a JSON object";
        return login;
    }
    const struct {
        const char* name;
        std::string* target;
    } members[] = {{"username", &login.username}, {"password", &login.password}, {"provider", &login.provider}};
    for (const auto& member : members) {
        const auto found = document.FindMember(member.name);
        if (found == document.MemberEnd() || !found->value.IsString()) {
            login.error = std::string("no string \"") + member.name + "\"";
            return login;
        }
        member.target->assign(found->value.GetString(), found->value.GetStringLength());
    }
    return login;
}

namespace {

template <unsigned Flags, class Stream>
BatchBody ReadBatch(Stream& stream, std::size_t size, bool keepMessages) {
    BatchBody batch;
    BatchHandler<Stream> handler(stream, batch, keepMessages);
    const rapidjson::ParseResult result = ReadJson<Flags>(stream, handler);
    if (!handler.error.empty()) {
        batch.error = handler.error;
    } else if (result.IsError()) {
        batch.error = ParseErrorText(result.Code(), result.Offset());
    } else if (stream.Tell() != size) {
        // The stream reads a zero byte as the end of its text.
        batch.error = "not JSON: a zero byte at offset " + std::to_string(stream.Tell());
    } else if (!handler.sawMessages) {
        batch.error = "no \"messages\" array";
    }
    if (!batch.error.empty()) {
        batch.events = 0;
        batch.messages.clear();
        batch.timestampValidation.reset();
    }
    return batch;
}

}  // namespace

BatchBody ReadBatchBody(const std::string& json, bool keepMessages) {
    rapidjson::StringStream stream(json.c_str());
    return ReadBatch<kParseFlags>(stream, json.size(), keepMessages);
}

namespace {

// The counting scanner below takes a body only when the reader would take it with the same
// counts, and hands every other body to the reader, which then says what is wrong: it never
// refuses a body itself. So its own limits (nesting depth, numbers of odd size, surrogate
// escapes, escaped names of the body's members) can only cost speed on an unusual body, never
// change a verdict. It relies on the zero byte every std::string ends with: no token takes a zero
// byte, so every scan stops at the end without a bounds check.

// Containers open inside one member of the body; deeper goes to the reader.
constexpr int kMaxScanDepth = 128;
// Integer digits plus a positive exponent: up to this the reader's conversion cannot overflow.
constexpr long kMaxNumberMagnitude = 300;

using Byte = unsigned char;

struct ByteClasses {
    bool space[256] = {};
    bool plain[256] = {};  // a string's own byte: ASCII, not a control, quote or backslash
    signed char hex[256] = {};
    bool escaped[256] = {};  // what may follow a backslash, apart from u
    constexpr ByteClasses() {
        for (int c = 0; c < 256; ++c) {
            plain[c] = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
            hex[c] = c >= '0' && c <= '9'   ? c - '0'
                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
        }
        space[' '] = space['\t'] = space['\n'] = space['\r'] = true;
        for (const char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'}) escaped[static_cast<Byte>(c)] = true;
    }
};
constexpr ByteClasses kClasses;

inline void SkipSpace(const Byte*& p) {
    // Bodies are mostly written without any: one comparison passes a byte that is none.
    if (*p > ' ') return;
    while (kClasses.space[*p]) ++p;
}

inline bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }

// Four hex digits at p, or -1.
inline long Hex4(const Byte* p) {
    const long a = kClasses.hex[p[0]], b = kClasses.hex[p[1]], c = kClasses.hex[p[2]], d = kClasses.hex[p[3]];
    return (a | b | c | d) < 0 ? -1 : a << 12 | b << 8 | c << 4 | d;
}

// One escape at the backslash p. A surrogate escape is the reader's (only a pair is plainly
// right).
inline bool SkipEscape(const Byte*& p, const Byte* end) {
    if (kClasses.escaped[p[1]]) {
        p += 2;
        return true;
    }
    if (p[1] != 'u' || end - p < 6) return false;
    const long unit = Hex4(p + 2);
    if (unit < 0) return false;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        if (unit >= 0xDC00 || end - p < 12 || p[6] != '\\' || p[7] != 'u') return false;
        const long low = Hex4(p + 8);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        p += 12;
        return true;
    }
    p += 6;
    return true;
}

// One well-formed UTF-8 sequence at its lead byte p, by the table of the Unicode standard (no
// overlong forms, surrogates or values above U+10FFFF), as the reader's own check has it.
inline bool SkipUtf8(const Byte*& p, const Byte* end) {
    const Byte lead = *p;
    std::ptrdiff_t trail;
    Byte low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    if (end - p <= trail || p[1] < low || p[1] > high) return false;
    for (std::ptrdiff_t k = 2; k <= trail; ++k) {
        if (p[k] < 0x80 || p[k] > 0xBF) return false;
    }
    p += trail + 1;
    return true;
}

// The rest of a string after its opening quote, up to and with its closing quote. Plain bytes
// are passed 16 at a time.
inline bool SkipString(const Byte*& p, const Byte* end) {
    for (;;) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
        for (;;) {
            if (end - p < 16) {
                while (kClasses.plain[*p]) ++p;
                break;
            }
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed, the comparison finds the controls and the bytes above ASCII at once.
            const int stops = _mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                             _mm_cmplt_epi8(bytes, space)));
            if (stops != 0) {
                p += __builtin_ctz(static_cast<unsigned>(stops));
                break;
            }
            p += 16;
        }
#else
        while (kClasses.plain[*p]) ++p;
#endif
        const Byte c = *p;
        if (c == '"') {
            ++p;
            return true;
        }
        if (c == '\\') {
            if (!SkipEscape(p, end)) return false;
        } else if (c >= 0x80) {
            if (!SkipUtf8(p, end)) return false;
        } else {
            return false;  // a control byte, or the end
        }
    }
}

inline bool SkipLiteral(const Byte*& p, const Byte* end, std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
    p += word.size();
    return true;
}

// A number as JSON writes it, of a size the reader converts without overflow.
inline bool SkipNumber(const Byte*& p) {
    if (*p == '-') ++p;
    const Byte* digits = p;
    if (*p == '0') {
        ++p;
    } else if (IsDigit(*p)) {
        while (IsDigit(*p)) ++p;
    } else {
        return false;
    }
    const long integerDigits = p - digits;
    if (integerDigits > kMaxNumberMagnitude) return false;
    if (*p == '.') {
        ++p;
        if (!IsDigit(*p)) return false;
        while (IsDigit(*p)) ++p;
    }
    if ((*p | 0x20) == 'e') {
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        const Byte* exponentDigits = p;
        long exponent = 0;
        while (IsDigit(*p)) {
            if (p - exponentDigits == 3) return false;
            exponent = exponent * 10 + (*p++ - '0');
        }
        if (p == exponentDigits || (!negative && integerDigits + exponent > kMaxNumberMagnitude)) return false;
    }
    return true;
}

// A member's name and its colon, at the opening quote.
inline bool SkipName(const Byte*& p, const Byte* end) {
    if (*p != '"') return false;
    ++p;
    if (!SkipString(p, end)) return false;
    SkipSpace(p);
    if (*p != ':') return false;
    ++p;
    SkipSpace(p);
    return true;
}

// Any JSON value at its first byte, read iteratively. (The position is kept in a local: bytes
// may alias a pointer held in memory, which would make every read store it first.)
bool SkipValue(const Byte*& position, const Byte* end) {
    const Byte* p = position;
    Byte closers[kMaxScanDepth];
    int depth = 0;
    for (;;) {
        // Strings first: most values are.
        if (*p == '"') {
            ++p;
            if (!SkipString(p, end)) return false;
        } else
            switch (*p) {
            case '{':
                ++p;
                SkipSpace(p);
                if (*p == '}') {
                    ++p;
                    break;
                }
                if (depth == kMaxScanDepth || !SkipName(p, end)) return false;
                closers[depth++] = '}';
                continue;
            case '[':
                ++p;
                SkipSpace(p);
                if (*p == ']') {
                    ++p;
                    break;
                }
                if (depth == kMaxScanDepth) return false;
                closers[depth++] = ']';
                continue;
            case 't':
                if (!SkipLiteral(p, end, "true")) return false;
                break;
            case 'f':
                if (!SkipLiteral(p, end, "false")) return false;
                break;
            case 'n':
                if (!SkipLiteral(p, end, "null")) return false;
                break;
            default:
                if (!SkipNumber(p)) return false;
                break;
            }
        // After a value: close what ends here, then on to the next value, if any.
        for (;;) {
            if (depth == 0) {
                position = p;
                return true;
            }
            SkipSpace(p);
            if (*p == ',') {
                ++p;
                SkipSpace(p);
                if (closers[depth - 1] == '}' && !SkipName(p, end)) return false;
                break;
            }
            if (*p != closers[depth - 1]) return false;
            ++p;
            --depth;
        }
    }
}

// True when the reader would take `json` as a batch; then `events` and `flag` are its counts.
bool ScanBatch(const std::string& json, std::size_t& events, std::optional<bool>& flag) {
    const Byte* p = reinterpret_cast<const Byte*>(json.c_str());
    const Byte* const end = p + json.size();
    bool sawMessages = false;
    SkipSpace(p);
    if (*p != '{') return false;
    ++p;
    SkipSpace(p);
    if (*p == '}') return false;  // no messages
    for (;;) {
        if (*p != '"') return false;
        const Byte* name = ++p;
        if (!SkipString(p, end)) return false;
        const std::string_view key(reinterpret_cast<const char*>(name), static_cast<std::size_t>(p - 1 - name));
        SkipSpace(p);
        if (*p != ':') return false;
        ++p;
        SkipSpace(p);
        if (key == "messages") {
            if (*p != '[') return false;
            sawMessages = true;
            ++p;
            SkipSpace(p);
            if (*p == ']') {
                ++p;
            } else {
                for (;;) {
                    if (*p != '{') return false;
                    ++events;
                    if (!SkipValue(p, end)) return false;
                    SkipSpace(p);
                    if (*p == ',') {
                        ++p;
                        SkipSpace(p);
                    } else if (*p == ']') {
                        ++p;
                        break;
                    } else {
                        return false;
                    }
                }
            }
        } else if (key == "timestampValidation") {
            if (SkipLiteral(p, end, "true")) {
                flag = true;
            } else if (SkipLiteral(p, end, "false")) {
                flag = false;
            } else {
                return false;
            }
        } else if (key.find('\\') != std::string_view::npos) {
            return false;  // an escaped name may spell either of the two above
        } else if (!SkipValue(p, end)) {
            return false;
        }
        SkipSpace(p);
        if (*p == '}') break;
        if (*p != ',') return false;
        ++p;
        SkipSpace(p);
    }
    ++p;
    SkipSpace(p);
    return p == end && sawMessages;
}

}  // namespace

BatchBody CountBatchBody(const std::string& json) {
    BatchBody batch;
    if (ScanBatch(json, batch.events, batch.timestampValidation)) return batch;
    return ReadBatchBody(json, false);
}
