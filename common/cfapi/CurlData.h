// The HTTP exchanges of one ingestion connection over libcurl: one easy and one multi handle,
// kept between requests so the connection to the server is reused (keep-alive, at most one
// connection per host), prepared afresh for each request, and driven by a wait loop of our own
// so that the calling thread stays interruptible and every request has a deadline. The answer
// goes to a CurlResponse; the TLS side belongs to the CurlSSLVerify this object owns.
//
// Contract: every failure is a CurlException, raised after all handles (and the verifier) are
// cleaned up, so the next request starts afresh: "Timeout period expired." (also at once when
// the thread is asked to stop during a connect request; an ingest then gets a shorter deadline
// counted from its start), "Operation has been aborted." (transport 0), "Cannot perform request.
// Curl Data was cleaned up!", "HTTP method not supported", "The remote computer refused the
// network connection.", an answer larger than 16 MiB, a failing multi wait or perform, or
// libcurl's own text with its code. Used by one thread at a time; Abort may come from another.
//
//     CurlData data(userAgentLine);
//     data.SetMethod(HTTP_POST);
//     CurlResponse response;
//     data.PerformRequest(url, GzipBody(body), &response, false);
#pragma once

#include "common/utils/SteadyClock.h"

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CurlSSLVerify;

enum HttpMethod : int32_t { HTTP_GET = 0, HTTP_POST = 1, HTTP_HEADER = 2, HTTP_PUT = 3, HTTP_CONNECT = 4 };

// "GET", "POST", "HEADER", "PUT", "CONNECT", or "INCORRECT METHOD VALUE!".
const char* GetHttpMethodName(int32_t method);

// One answer: its body, status and headers.
class CurlResponse {
public:
    // Larger bodies end the request with an error instead of growing without limit.
    static constexpr size_t kMaxBodySize = 16u * 1024 * 1024;

    virtual ~CurlResponse() = default;

    // Appends to the body; returns `count`, or 0 (libcurl then fails the transfer) when the
    // body would exceed kMaxBodySize.
    virtual size_t Write(const char* bytes, size_t count);
    // Takes one header line: "Name: value", trimmed, stored under the lower-cased name (a later
    // one replaces an earlier one); lines without ":" are ignored. Returns `count`.
    virtual size_t Header(const char* line, size_t count);

    // The value of a header (any case), or null.
    const std::string* GetHeader(const std::string& name) const;
    // The body, always followed by a zero byte; null when nothing arrived.
    const char* GetBody() const { return _hasBody ? _body.c_str() : nullptr; }
    size_t GetBodyLength() const { return _body.size(); }
    int32_t GetStatus() const { return _status; }
    void SetStatus(int32_t status) { _status = status; }
    bool IsTooLarge() const { return _tooLarge; }

private:
    std::string _body;
    bool _hasBody = false;
    bool _tooLarge = false;
    int32_t _status = 0;
    std::map<std::string, std::string> _headers;
};

// Deadlines of a transfer; shorter ones let tests run in seconds.
struct RequestTimeouts {
    int32_t transferMs = 120000;  // the whole transfer
    int32_t stoppingMs = 10000;   // an ingest under way when the thread is asked to stop
    int32_t waitMs = 1000;        // the longest single wait between two checks
    // Steady nanoseconds on which the two deadlines are counted; empty: the steady clock. A
    // test whose requests must never end by a deadline, however slow the machine, stops it.
    SteadyClock clock = {};
};

class CurlData {
public:
    explicit CurlData(std::string userAgentLine);
    ~CurlData();
    CurlData(const CurlData&) = delete;
    CurlData& operator=(const CurlData&) = delete;

    // Prepares the handles (made on first use) and the header list for a request.
    void SetMethod(HttpMethod method);
    void SetUrl(const std::string& url);
    // Appends the session id, the signature of (method, path, timestamp, body) and the
    // timestamp headers.
    void AddSignatureHeaders(const std::string& sessionId, const std::string& apiKey, const std::string& path,
                             const std::string& body);
    // Performs the prepared request with the (compressed) body; true on completion. The
    // response, when given, receives the body, headers and status.
    bool PerformRequest(const std::string& url, const std::string& body, CurlResponse* response, bool connectRequest);
    // Releases the handles, the header list and the verifier.
    void Cleanup();
    // Ends a running transfer at its next check with "Operation has been aborted.".
    void Abort() { _abort.store(1); }

    CURL* GetEasyHandle() const { return _easy; }
    HttpMethod GetMethod() const { return _method; }
    CurlSSLVerify* GetSSLVerify() const { return _sslVerify.get(); }
    void SetSSLVerify(std::unique_ptr<CurlSSLVerify> verifier);
    void SetTimeouts(const RequestTimeouts& timeouts) { _timeouts = timeouts; }

private:
    // Runs the transfer to its end; libcurl's result code. The start is on the deadline clock.
    CURLcode WaitForTransfer(bool connectRequest, int64_t deadlineStartNs);
    void CheckTimeout(int64_t runningMs, bool connectRequest);
    int64_t DeadlineNowNs() const { return _timeouts.clock ? _timeouts.clock() : SteadyNowNs(); }
    [[noreturn]] void Fail(const std::string& message, int32_t code, int32_t transport);

    CURL* _easy = nullptr;
    CURLM* _multi = nullptr;
    HttpMethod _method = HTTP_POST;
    curl_slist* _headers = nullptr;
    std::string _url;
    std::atomic<int32_t> _abort{0};
    std::string _userAgentLine;
    int32_t _timeoutMs = 0;
    RequestTimeouts _timeouts;
    std::unique_ptr<CurlSSLVerify> _sslVerify;
};
