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

// Well-formed UTF-8 by the table of the Unicode standard (no overlong forms, surrogates or
// values above U+10FFFF), as the JSON reader's own check has it; ASCII is skipped a word at a
// time. The server's own, so that it shares nothing with the client's repair.
bool IsWellFormedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t trail;
        unsigned char low = 0x80, high = 0xBF;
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
        if (size - i <= trail) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k <= trail; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += trail + 1;
    }
    return true;
}

}  // namespace

BatchBody CountBatchBodyInPlace(std::string& json) {
    // Checked as a whole first, the text is then read without checking each string again;
    // ill-formed text goes the checking way, which says where.
    if (!IsWellFormedUtf8(json)) return ReadBatchBody(json, false);
    rapidjson::InsituStringStream stream(json.data());
    return ReadBatch<rapidjson::kParseInsituFlag>(stream, json.size(), false);
}
