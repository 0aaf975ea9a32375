// The signature of an authenticated request: HMAC-SHA1, keyed with the session's API key, of
// the method name, the request path, the timestamp text and the uncompressed body joined with
// no separators, in standard base64 ("=" padding, no line breaks).
//     ComputeSignature(apiKey, "POST", "/api/v1/messages/ingest/SupportBundleImporter",
//                      "1700000000", body)
#pragma once

#include <string>
#include <string_view>

std::string ComputeSignature(std::string_view apiKey, std::string_view method, std::string_view path,
                             std::string_view timestamp, std::string_view body);
