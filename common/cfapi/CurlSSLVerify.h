// The certificate verifier bound to libcurl's OpenSSL back end: the cipher list and the CA
// bundle become options of the easy handle, and libcurl hands every TLS context to the
// verifier before its handshake. libcurl's own host-name check is off and peer verification on
// at the libcurl level: libcurl copies those options into a connection when it opens it, so a
// decision made inside a handshake can only take effect there through the verifier itself.
// Session resumption and the shared CA cache are off, so every handshake is verified afresh.
//
// Contract: errors from libcurl's options raise CurlException (libcurl's text and code,
// transport 1). The destructor unhooks the TLS-context callback from the easy handle, which
// must outlive this object. At debug level 1 and above libcurl's own debug output is logged:
// informational text and byte counts only, never the bytes exchanged.
#pragma once

#include "common/transport/SSLVerifyContext.h"

#include <curl/curl.h>

class CurlSSLVerify : public SSLVerifyContext {
public:
    CurlSSLVerify(CURL* easy, const ConnectionOptions& options, const std::wstring& certificateFolder,
                  AcceptCertificateFunction acceptCertificate);
    ~CurlSSLVerify() override;

    void SetCipherList(const std::string& ciphers) override;
    void SetCAInfo(const std::optional<std::string>& file) override;
    void SetCAPath(const std::optional<std::string>& folder) override;

    static CURLcode SSLContextFunction(CURL* easy, void* sslContext, void* data);
    static int DebugCallback(CURL* easy, curl_infotype type, char* data, size_t size, void* context);

private:
    template <class T>
    void SetOption(CURLoption option, T value);

    CURL* _easy;
};
