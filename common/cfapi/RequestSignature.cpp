#include "common/cfapi/RequestSignature.h"

#include "common/utils/StringUtils.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

std::string ComputeSignature(std::string_view apiKey, std::string_view method, std::string_view path,
                             std::string_view timestamp, std::string_view body) {
    std::string text;
    text.reserve(method.size() + path.size() + timestamp.size() + body.size());
    text.append(method).append(path).append(timestamp).append(body);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key is still a key: HMAC needs a non-null pointer for it.
    static const unsigned char kNoKey = 0;
    const void* key = apiKey.empty() ? static_cast<const void*>(&kNoKey) : apiKey.data();
    if (HMAC(EVP_sha1(), key, static_cast<int>(apiKey.size()), reinterpret_cast<const unsigned char*>(text.data()),
             text.size(), digest, &length) == nullptr) {
        throw std::runtime_error("Cannot sign the request.");
    }
    return Base64Encode(digest, length);
}
