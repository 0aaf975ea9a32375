// One client connection to the server's ingestion API over HTTP or HTTPS: it knows the base
// URL, logs in when the options ask for authentication, signs every authenticated request,
// compresses request bodies, posts event batches to the ingest endpoint and interprets the
// answers, and reports its state changes and the settled batches to its owner through
// callbacks. The HTTP exchange itself is CurlData's.
//
// Wire format: every request carries, in this order, "Connection: keep-alive", "Accept:
// application/json", "User-Agent: orv-agent-<version> Beta", for POST and PUT "Content-Type:
// application/json; charset=utf-8", "Content-Encoding: gzip" and "Expect:", and when signed
// "X-orv-session-id", "X-orv-hmac" and "X-orv-timestamp". Non-empty bodies are gzip members.
//
// Contract: Connect and Authenticate never throw but thread interruption; success shows in the
// state (Ready to send), failure leaves it Disconnected with the reason in the answer text.
// Ingest never throws but thread interruption: it returns whether the server took the batch,
// with the status (0 without an answer), the answer text, the retry delay of a 503 (Retry-After
// clamped to 0..86400 s, 30 s when missing or 0) and whether the batch was committed as not
// ingested (400, or the fourth unusable answer in a row). The password, the API key and the
// session id never reach the log; text from the server is logged with line breaks escaped.
// Used by one thread at a time.
//
//     CurlConnection connection(options, [] { return std::wstring(L"SupportBundleImporter"); },
//                               onState, onIngested, certificateFolder, askUser);
//     std::string text;
//     int32_t status = 0;
//     connection.Connect(text, status);
//     if (connection.GetState() == CurlConnection::ReadyToSend) connection.Ingest(id, n, body, ...);
#pragma once

#include "common/cfapi/CurlData.h"
#include "common/cfapi/CurlException.h"
#include "common/json/RapidJson.h"
#include "common/transport/CertX509.h"
#include "common/transport/ConnectionOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Text that came from the server (UTF-8), fit for one log line: line breaks escaped.
std::wstring ServerTextForLog(const std::string& text);

class CurlConnection {
public:
    enum State : int32_t {
        Disconnected = 0,
        Connecting = 1,  // named, never entered
        ReadyToSend = 2,
        Sending = 3,
        VerifyingServerCertificate = 4,
    };
    using Method = HttpMethod;
    using AgentIdFunction = std::function<std::wstring()>;
    using StateCallback = std::function<void(State state)>;
    using IngestCallback = std::function<void(int64_t lastId, int32_t sent, int32_t ingested)>;

    static constexpr const char* kLoginPath = "/api/v1/sessions";
    static constexpr const char* kIngestPath = "/api/v1/messages/ingest/";

    CurlConnection(const ConnectionOptions& options, AgentIdFunction agentId, StateCallback onStateChanged,
                   IngestCallback onIngested, const std::wstring& certificateFolder,
                   AcceptCertificateFunction acceptCertificate);
    virtual ~CurlConnection();
    CurlConnection(const CurlConnection&) = delete;
    CurlConnection& operator=(const CurlConnection&) = delete;

    // Logs in when authentication is on, else opens the connection without a request.
    void Connect(std::string& answerText, int32_t& status);
    void Authenticate(std::string& answerText, int32_t& status);
    bool Ingest(int64_t lastId, int32_t count, const std::string& body, int32_t& retryAfterMs, int32_t& status,
                std::string& answerText, bool& dropped);
    // One request; throws CurlException or what the steps before the transfer throw.
    void RequestMethod(Method method, const std::string& url, const std::string& body, CurlResponse* response,
                       bool connectRequest);

    // Aborts a transfer under way, releases the handles, and sets the state Disconnected. From
    // the thread that uses the connection (or after it has been joined).
    void Disconnect();
    virtual void CleanupHandles();
    State SetState(State state);
    State GetState() const { return static_cast<State>(_state.load()); }
    void StartSSLVerify();
    void ReportRequestException(const char* functionName, const CurlException& exception);

    static const char* GetStateName(int32_t state);
    static const char* GetMethodName(int32_t method) { return GetHttpMethodName(method); }
    // The first 256 bytes of the answer body; "" without one.
    static std::string GetResponseText(const CurlResponse& response);
    // The named member's string value; "" when it is missing or not a string.
    static std::string GetJsonString(const rapidjson::Value& object, const char* name);
    static constexpr int32_t kDefaultRetryAfterMs = 30000;
    // The retry delay of a 503 from its Retry-After header (null: missing); `defaultMs` when the
    // header is missing or gives 0.
    static int32_t GetRetryAfterMs(const std::string* header, int32_t defaultMs = kDefaultRetryAfterMs);

    std::string GetIngestUrl() const;
    const std::string& GetBaseUrl() const { return _baseUrl; }
    bool IsDeprecated() const { return _deprecated != 0; }
    std::string GetDeprecationWarning() const { return _deprecationWarning; }
    void SetRequestTimeouts(const RequestTimeouts& timeouts) { _curlData.SetTimeouts(timeouts); }
    // The retry delay of a 503 that names none (30 s); shorter ones let tests run in seconds.
    void SetDefaultRetryAfterMs(int32_t milliseconds) { _defaultRetryAfterMs = milliseconds; }

private:
    bool SettleBadAnswer(int64_t lastId, int32_t count, bool& dropped);

    std::atomic<int32_t> _state{Disconnected};
    AgentIdFunction _agentId;
    StateCallback _onStateChanged;
    IngestCallback _onIngested;
    ConnectionOptions _options;
    std::wstring _certificateFolder;
    AcceptCertificateFunction _acceptCertificate;
    std::string _baseUrl;
    std::string _version;
    int32_t _badAnswerCount = 0;
    int32_t _defaultRetryAfterMs = kDefaultRetryAfterMs;
    CurlData _curlData;
    std::string _userId;
    std::string _sessionId;
    std::string _apiKey;
    int64_t _ttl = 0;
    uint8_t _deprecated = 0;
    std::string _deprecationWarning;
};
