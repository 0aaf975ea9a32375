// A plain libcurl client for the tests of the test ingestion server: one easy handle per client,
// so that requests reuse the connection as long as the server keeps it; every request is sent
// exactly as given (the body is not compressed for the caller).
#pragma once

#include "tools/testserver/TestIngestionServer.h"

#include <curl/curl.h>
#include <strings.h>

#include <stdexcept>
#include <string>
#include <vector>

struct CurlReply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<TestServer::Header> headers;
    std::string peerCertificatePem;  // the certificate of a TLS handshake made by this request

    const std::string* Find(const std::string& name) const {
        for (const auto& header : headers) {
            if (strcasecmp(header.name.c_str(), name.c_str()) == 0) return &header.value;
        }
        return nullptr;
    }
};

class CurlTestClient {
public:
    explicit CurlTestClient(std::string baseUrl) : _baseUrl(std::move(baseUrl)), _curl(curl_easy_init()) {
        if (!_curl) throw std::runtime_error("curl_easy_init");
        curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(_curl, CURLOPT_CERTINFO, 1L);
        curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, &CurlTestClient::OnBody);
        curl_easy_setopt(_curl, CURLOPT_HEADERFUNCTION, &CurlTestClient::OnHeader);
    }
    ~CurlTestClient() { curl_easy_cleanup(_curl); }
    CurlTestClient(const CurlTestClient&) = delete;
    CurlTestClient& operator=(const CurlTestClient&) = delete;

    // Verify the server against this CA file only.
    CurlTestClient& TrustOnly(const std::string& caFile) {
        curl_easy_setopt(_curl, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(_curl, CURLOPT_CAPATH, nullptr);
        return *this;
    }
    // CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2, for example.
    CurlTestClient& TlsVersion(long version) {
        curl_easy_setopt(_curl, CURLOPT_SSLVERSION, version);
        return *this;
    }
    CurlTestClient& VerifyNothing() {
        curl_easy_setopt(_curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(_curl, CURLOPT_SSL_VERIFYHOST, 0L);
        return *this;
    }

    // A POST of `wireBody` as it is, with "Content-Encoding: gzip" unless `headers` are given.
    CurlReply Post(const std::string& path, const std::string& wireBody,
                   const std::vector<std::string>& headers = {"Content-Encoding: gzip"}, bool fresh = false) {
        curl_easy_setopt(_curl, CURLOPT_POST, 1L);
        curl_easy_setopt(_curl, CURLOPT_POSTFIELDS, wireBody.data());
        curl_easy_setopt(_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(wireBody.size()));
        return Perform(path, headers, fresh);
    }
    CurlReply Get(const std::string& path) {
        curl_easy_setopt(_curl, CURLOPT_HTTPGET, 1L);
        return Perform(path, {}, false);
    }

private:
    CurlReply Perform(const std::string& path, const std::vector<std::string>& headers, bool fresh) {
        CurlReply reply;
        curl_slist* list = nullptr;
        // No "Expect: 100-continue" wait for large bodies.
        list = curl_slist_append(list, "Expect:");
        for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
        const std::string url = _baseUrl + path;
        curl_easy_setopt(_curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(_curl, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
        curl_easy_setopt(_curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(_curl, CURLOPT_HEADERDATA, &reply);
        reply.code = curl_easy_perform(_curl);
        curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_certinfo* certificates = nullptr;
        if (curl_easy_getinfo(_curl, CURLINFO_CERTINFO, &certificates) == CURLE_OK && certificates &&
            certificates->num_of_certs > 0) {
            for (curl_slist* item = certificates->certinfo[0]; item; item = item->next) {
                const std::string line = item->data;
                if (line.rfind("Cert:", 0) == 0) reply.peerCertificatePem = line.substr(5);
            }
        }
        curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(list);
        return reply;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        static_cast<CurlReply*>(user)->body.append(data, size * count);
        return size * count;
    }
    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            static_cast<CurlReply*>(user)->headers.push_back({line.substr(0, colon), value});
        }
        return size * count;
    }

    std::string _baseUrl;
    CURL* _curl;
};
