#include "common/cfapi/CurlData.h"

#include "common/cfapi/CurlException.h"
#include "common/cfapi/CurlSSLVerify.h"
#include "common/cfapi/RequestSignature.h"
#include "common/platform/Network.h"
#include "common/utils/Logger.h"
#include "common/utils/PerfCounter.h"
#include "common/utils/SteadyClock.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/thread/thread.hpp>

#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// libcurl (with its TLS library) is set up once for the process and never torn down; a write
// to a connection the server closed must not end the process.
void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_ALL);
        RAND_status();
        platform::IgnoreBrokenPipeSignal();
    });
}

TimeCounter& TransferCounter() {
    static TimeCounter counter("CurlData::PerformRequest::Transfer", 1);
    return counter;
}

size_t WriteToResponse(char* bytes, size_t size, size_t count, void* response) {
    return static_cast<CurlResponse*>(response)->Write(bytes, size * count);
}

size_t HeaderToResponse(char* bytes, size_t size, size_t count, void* response) {
    return static_cast<CurlResponse*>(response)->Header(bytes, size * count);
}

// Without a response the answer is dropped, never written to standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

int64_t ElapsedMs(int64_t startNs) { return (SteadyNowNs() - startNs) / 1000000; }

}  // namespace

const char* GetHttpMethodName(int32_t method) {
    switch (method) {
    case HTTP_GET:
        return "GET";
    case HTTP_POST:
        return "POST";
    case HTTP_HEADER:
        return "HEADER";
    case HTTP_PUT:
        return "PUT";
    case HTTP_CONNECT:
        return "CONNECT";
    default:
        return "INCORRECT METHOD VALUE!";
    }
}

size_t CurlResponse::Write(const char* bytes, size_t count) {
    if (count > kMaxBodySize - _body.size()) {
        _tooLarge = true;
        return 0;
    }
    _body.append(bytes, count);
    _hasBody = true;
    return count;
}

size_t CurlResponse::Header(const char* line, size_t count) {
    const std::string text(line, count);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return count;
    std::string name = boost::algorithm::trim_copy(text.substr(0, colon));
    boost::algorithm::to_lower(name);
    _headers[name] = boost::algorithm::trim_copy(text.substr(colon + 1));
    return count;
}

const std::string* CurlResponse::GetHeader(const std::string& name) const {
    const auto found = _headers.find(boost::algorithm::to_lower_copy(name));
    return found == _headers.end() ? nullptr : &found->second;
}

CurlData::CurlData(std::string userAgentLine) : _userAgentLine(std::move(userAgentLine)) { InitialiseCurlOnce(); }

CurlData::~CurlData() { Cleanup(); }

void CurlData::SetSSLVerify(std::unique_ptr<CurlSSLVerify> verifier) {
    _sslVerify.reset();
    _sslVerify = std::move(verifier);
}

void CurlData::Fail(const std::string& message, int32_t code, int32_t transport) {
    Cleanup();
    throw CurlException(message, code, transport);
}

void CurlData::SetMethod(HttpMethod method) {
    if (_multi == nullptr) {
        _multi = curl_multi_init();
        if (_multi == nullptr) Fail("Cannot create the connection handles.", 0, 1);
        curl_multi_setopt(_multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    }
    if (_easy == nullptr) {
        _easy = curl_easy_init();
        if (_easy == nullptr) Fail("Cannot create the connection handles.", 0, 1);
        curl_easy_setopt(_easy, CURLOPT_NOSIGNAL, 1L);
    } else if (_headers != nullptr) {
        curl_slist_free_all(_headers);
        _headers = nullptr;
    }
    if (_headers == nullptr) {
        _headers = curl_slist_append(_headers, "Connection: keep-alive");
        _headers = curl_slist_append(_headers, "Accept: application/json");
        _headers = curl_slist_append(_headers, _userAgentLine.c_str());
        if (method == HTTP_POST || method == HTTP_PUT) {
            _headers = curl_slist_append(_headers, "Content-Type: application/json; charset=utf-8");
            _headers = curl_slist_append(_headers, "Content-Encoding: gzip");
            _headers = curl_slist_append(_headers, "Expect:");
        }
        curl_easy_setopt(_easy, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(_easy, CURLOPT_DNS_CACHE_TIMEOUT, 2L);
        curl_easy_setopt(_easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(_easy, CURLOPT_HTTPHEADER, _headers);
    }
    curl_easy_setopt(_easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(_easy, CURLOPT_CONNECT_ONLY, 0L);
    switch (method) {
    case HTTP_GET:
        curl_easy_setopt(_easy, CURLOPT_HTTPGET, 1L);
        break;
    case HTTP_POST:
        curl_easy_setopt(_easy, CURLOPT_POST, 1L);
        break;
    case HTTP_PUT:
        curl_easy_setopt(_easy, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    case HTTP_CONNECT:
        curl_easy_setopt(_easy, CURLOPT_CONNECT_ONLY, 1L);
        break;
    default:
        throw CurlException("HTTP method not supported", 0, 1);
    }
    _method = method;
}

void CurlData::SetUrl(const std::string& url) {
    _url = url;
    if (_easy != nullptr) curl_easy_setopt(_easy, CURLOPT_URL, _url.empty() ? nullptr : _url.c_str());
}

void CurlData::AddSignatureHeaders(const std::string& sessionId, const std::string& apiKey, const std::string& path,
                                   const std::string& body) {
    const std::string timestamp = std::to_string(static_cast<int64_t>(std::time(nullptr)));
    const std::string signature = ComputeSignature(apiKey, GetHttpMethodName(_method), path, timestamp, body);
    _headers = curl_slist_append(_headers, ("X-orv-session-id: " + sessionId).c_str());
    _headers = curl_slist_append(_headers, ("X-orv-hmac: " + signature).c_str());
    _headers = curl_slist_append(_headers, ("X-orv-timestamp: " + timestamp).c_str());
    if (_easy != nullptr) curl_easy_setopt(_easy, CURLOPT_HTTPHEADER, _headers);
}

bool CurlData::PerformRequest(const std::string& url, const std::string& body, CurlResponse* response,
                              bool connectRequest) {
    if (_easy == nullptr) throw CurlException("Cannot perform request. Curl Data was cleaned up!", 0, 1);
    SetUrl(url);
    if (_method != HTTP_CONNECT) {
        curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, response != nullptr ? &WriteToResponse : &DiscardBody);
        curl_easy_setopt(_easy, CURLOPT_WRITEDATA, response);
        curl_easy_setopt(_easy, CURLOPT_HEADERFUNCTION, response != nullptr ? &HeaderToResponse : &DiscardBody);
        curl_easy_setopt(_easy, CURLOPT_HEADERDATA, response);
    }
    if (_method == HTTP_POST || _method == HTTP_PUT) {
        curl_easy_setopt(_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // An empty body is given as "", never as null, which would make libcurl read the body
        // from standard input.
        curl_easy_setopt(_easy, CURLOPT_POSTFIELDS, body.c_str());
    }

    if (curl_multi_add_handle(_multi, _easy) != CURLM_OK) Fail("Cannot start the request.", 0, 1);
    _abort.store(0);
    _timeoutMs = _timeouts.transferMs;
    const int64_t start = SteadyNowNs();
    const CURLcode result = WaitForTransfer(connectRequest, DeadlineNowNs());
    if (result != CURLE_OK) {
        if (g_debugLevel != 0) {
            long osError = 0;
            curl_easy_getinfo(_easy, CURLINFO_OS_ERRNO, &osError);
            LOG_DEBUG << "Connection internal state: " << osError;
        }
        if (response != nullptr && response->IsTooLarge()) {
            Fail("The server's answer is larger than 16 MiB.", result, 1);
        }
        Fail(curl_easy_strerror(result), result, 1);
    }
    TransferCounter().Add(SteadyNowNs() - start);

    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(_multi, &pending)) {
        if (message->msg != CURLMSG_DONE || message->data.result == CURLE_OK) continue;
        const CURLcode failed = message->data.result;
        if (failed == CURLE_COULDNT_RESOLVE_PROXY || failed == CURLE_COULDNT_RESOLVE_HOST ||
            failed == CURLE_COULDNT_CONNECT) {
            Fail("The remote computer refused the network connection.", 0, 1);
        }
        Fail(curl_easy_strerror(failed), failed, 1);
    }

    long status = 0;
    if (curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
        if (response != nullptr) response->SetStatus(static_cast<int32_t>(status));
        if (status >= 200 && status <= 399 && _sslVerify) _sslVerify->SaveChangedCertificate();
    }
    curl_multi_remove_handle(_multi, _easy);
    return true;
}

CURLcode CurlData::WaitForTransfer(bool connectRequest, int64_t deadlineStartNs) {
    int quickWaits = 0;
    for (;;) {
        CheckTimeout((DeadlineNowNs() - deadlineStartNs) / 1000000, connectRequest);
        int descriptors = 0;
        const int64_t waitStart = SteadyNowNs();
        const CURLMcode waited = curl_multi_wait(_multi, nullptr, 0, _timeouts.waitMs, &descriptors);
        if (waited != CURLM_OK) Fail(curl_multi_strerror(waited), 0, 1);
        if (descriptors == -1) return CURLE_RECV_ERROR;
        if (descriptors == 0 && ElapsedMs(waitStart) <= 10) {
            // libcurl keeps answering at once without work: back off, up to a second a round.
            ++quickWaits;
            if (quickWaits > 2) {
                const int sleepMs = quickWaits < 10 ? 1 << (quickWaits - 1) : 1000;
                std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
            }
        } else {
            quickWaits = 0;
        }
        int running = 0;
        const CURLMcode performed = curl_multi_perform(_multi, &running);
        if (performed != CURLM_OK) Fail(curl_multi_strerror(performed), 0, 1);
        if (running == 0) {
            int pending = 0;
            if (CURLMsg* message = curl_multi_info_read(_multi, &pending)) {
                if (message->msg == CURLMSG_DONE) return message->data.result;
            }
        }
    }
}

void CurlData::CheckTimeout(int64_t runningMs, bool connectRequest) {
    if (runningMs >= _timeoutMs) Fail("Timeout period expired.", 0, 1);
    if (boost::this_thread::interruption_requested()) {
        if (connectRequest) Fail("Timeout period expired.", 0, 1);
        _timeoutMs = _timeouts.stoppingMs;
        if (runningMs >= _timeoutMs) Fail("Timeout period expired.", 0, 1);
    }
    if (_abort.load() != 0) Fail("Operation has been aborted.", 0, 0);
}

void CurlData::Cleanup() {
    if (_multi != nullptr && _easy != nullptr) curl_multi_remove_handle(_multi, _easy);
    if (_multi != nullptr) curl_multi_cleanup(_multi);
    _multi = nullptr;
    _url.clear();
    if (_headers != nullptr) curl_slist_free_all(_headers);
    _headers = nullptr;
    // The verifier unhooks itself from the easy handle, so it goes first.
    _sslVerify.reset();
    if (_easy != nullptr) curl_easy_cleanup(_easy);
    _easy = nullptr;
    _method = HTTP_POST;
}
