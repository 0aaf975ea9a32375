// What the test ingestion server checks in a request, apart from the networking so that it can
// be tested and timed alone: the gzip body, the request signature, the login body and the batch
// body. Everything here is written from the wire format the server accepts and shares no code
// with the client, so that one mistake cannot hide itself on both sides.
//
// Contract: no function throws for bad input; each reports what was wrong in an error text
// (empty when the input passed). Only a failure of OpenSSL itself throws std::runtime_error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Decodes `wire`, which must be exactly one gzip member with nothing after it, into `out`
// (whose memory is reused: pass the same string again and again, not emptied, for speed).
// Returns an error text ("" when the body decoded), or "too large" when more than `limit`
// bytes would come out (a body that inflates without bound must not take the server down).
std::string GunzipBody(std::string_view wire, std::size_t limit, std::string& out);
inline constexpr std::string_view kGunzipTooLarge = "too large";
// The same verdicts and text, several times faster, for long runs: a body is decoded in one go
// by ISA-L's inflater into a buffer of the size its trailer claims; any body that does not
// decode so cleanly goes through GunzipBody, which says what is wrong. (It shares the library
// of the client's compressor, so the tests keep GunzipBody.)
std::string GunzipBodyFast(std::string_view wire, std::size_t limit, std::string& out);

// The text a request's signature covers: the method, the request path, the timestamp text and
// the uncompressed body, joined without separators.
std::string SignedText(std::string_view method, std::string_view path, std::string_view timestamp,
                       std::string_view body);

// HMAC-SHA1 of `text` keyed with the bytes of `key`, in standard base64 with padding and no line
// breaks.
std::string HmacSha1Base64(std::string_view key, std::string_view text);

// A login body: one JSON object with the string members "username", "password" and "provider".
struct LoginBody {
    std::string username;
    std::string password;
    std::string provider;
    std::string error;  // why the body was refused; "" when it was read
};
LoginBody ReadLoginBody(std::string_view json);

// A batch body: one JSON object whose "messages" member is an array of objects and whose
// optional "timestampValidation" member is a boolean; other members are left alone. The text
// must be valid UTF-8 with nothing after the object.
struct BatchBody {
    std::size_t events = 0;
    // Each message exactly as it stands in the body (only when asked for).
    std::vector<std::string> messages;
    std::optional<bool> timestampValidation;
    std::string error;  // why the body was refused; "" when it was read
};
// Reads the body in one pass without building a document; `keepMessages` false only counts.
BatchBody ReadBatchBody(const std::string& json, bool keepMessages);
// Counts like ReadBatchBody(json, false), with the same verdicts and error texts, several times
// faster: a batch is checked in one pass that builds nothing, and any body that does not pass it
// goes through ReadBatchBody, which says what is wrong.
BatchBody CountBatchBody(const std::string& json);
