#include "common/cfapi/CurlSSLVerify.h"

#include "common/cfapi/CurlException.h"
#include "common/utils/Logger.h"

#include <string>

template <class T>
void CurlSSLVerify::SetOption(CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(_easy, option, value);
    if (result != CURLE_OK) throw CurlException(curl_easy_strerror(result), result, 1);
}

CurlSSLVerify::CurlSSLVerify(CURL* easy, const ConnectionOptions& options, const std::wstring& certificateFolder,
                             AcceptCertificateFunction acceptCertificate)
    : SSLVerifyContext(options, certificateFolder, std::move(acceptCertificate)), _easy(easy) {
    if (g_debugLevel != 0) {
        SetOption(CURLOPT_DEBUGFUNCTION, &CurlSSLVerify::DebugCallback);
        SetOption(CURLOPT_VERBOSE, 1L);
    }
    SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(CURLOPT_SSL_VERIFYHOST, 0L);
    SetOption(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    SetOption(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    SetOption(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
    SetOption(CURLOPT_SSL_CTX_FUNCTION, &CurlSSLVerify::SSLContextFunction);
}

CurlSSLVerify::~CurlSSLVerify() {
    curl_easy_setopt(_easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    curl_easy_setopt(_easy, CURLOPT_SSL_CTX_DATA, nullptr);
    // Without its callback libcurl would write its debug output to standard error.
    curl_easy_setopt(_easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(_easy, CURLOPT_DEBUGFUNCTION, nullptr);
}

void CurlSSLVerify::SetCipherList(const std::string& ciphers) { SetOption(CURLOPT_SSL_CIPHER_LIST, ciphers.c_str()); }

void CurlSSLVerify::SetCAInfo(const std::optional<std::string>& file) {
    SetOption(CURLOPT_CAINFO, file ? file->c_str() : nullptr);
}

void CurlSSLVerify::SetCAPath(const std::optional<std::string>& folder) {
    SetOption(CURLOPT_CAPATH, folder ? folder->c_str() : nullptr);
}

CURLcode CurlSSLVerify::SSLContextFunction(CURL*, void* sslContext, void* data) {
    if (data == nullptr) {
        LOG_ERROR << "SSLContextFunction called with invalid param == NULL";
        return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    auto* self = static_cast<CurlSSLVerify*>(data);
    return self->PrepareSslContext(static_cast<SSL_CTX*>(sslContext)) ? CURLE_OK : CURLE_BAD_FUNCTION_ARGUMENT;
}

int CurlSSLVerify::DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void*) {
    const char* direction = nullptr;
    switch (type) {
    case CURLINFO_TEXT: {
        std::string text(data, size);
        for (char& c : text) {
            if (c == '\r' || c == '\n') c = ' ';
        }
        LOG_DEBUG << "libcurl == Info: " << text;
        return 0;
    }
    case CURLINFO_HEADER_IN:
        direction = "libcurl <= Recv header";
        break;
    case CURLINFO_HEADER_OUT:
        direction = "libcurl => Send header";
        break;
    case CURLINFO_DATA_IN:
        direction = "libcurl <= Recv data";
        break;
    case CURLINFO_DATA_OUT:
        direction = "libcurl => Send data";
        break;
    case CURLINFO_SSL_DATA_IN:
        direction = "libcurl <= Recv SSL data";
        break;
    case CURLINFO_SSL_DATA_OUT:
        direction = "libcurl => Send SSL data";
        break;
    default:
        return 0;
    }
    LOG_DEBUG << direction << ", " << size << " bytes";
    return 0;
}
