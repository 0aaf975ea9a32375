#include "common/cfapi/CurlConnection.h"

#include "common/cfapi/CurlSSLVerify.h"
#include "common/cfapi/GzipBody.h"
#include "common/json/JsonMsg.h"
#include "common/platform/Network.h"
#include "common/utils/HostInfo.h"
#include "common/utils/Logger.h"
#include "common/utils/PerfCounter.h"
#include "common/utils/StringConv.h"
#include "common/utils/StringUtils.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>
#include <utility>

namespace {

constexpr int64_t kMaxRetryAfterSeconds = 86400;
constexpr size_t kResponseTextLength = 256;

TimeCounter& RequestCounter() {
    static TimeCounter counter("CurlConnection::RequestMethod", 1);
    return counter;
}

TimeCounter& IngestCounter() {
    static TimeCounter counter("CFAPI Ingestion Request", 0);
    return counter;
}

}  // namespace

std::wstring ServerTextForLog(const std::string& text) {
    std::wstring wide = utf8_to_wstring(text);
    EscapeLineBreaks(wide);
    return wide;
}

CurlConnection::CurlConnection(const ConnectionOptions& options, AgentIdFunction agentId, StateCallback onStateChanged,
                               IngestCallback onIngested, const std::wstring& certificateFolder,
                               AcceptCertificateFunction acceptCertificate)
    : _agentId(std::move(agentId)),
      _onStateChanged(std::move(onStateChanged)),
      _onIngested(std::move(onIngested)),
      _options(options),
      _certificateFolder(certificateFolder),
      _acceptCertificate(std::move(acceptCertificate)),
      _version(GetVersionString()),
      _curlData("User-Agent: orv-agent-" + _version + " Beta") {
    const bool bracket = platform::IsIPv6Literal(_options._host) && _options._host.compare(0, 1, "[") != 0;
    _baseUrl = std::string(_options._ssl ? "https" : "http") + "://" + (bracket ? "[" : "") + _options._host +
               (bracket ? "]" : "") + ":" + std::to_string(_options._port);
}

CurlConnection::~CurlConnection() { Disconnect(); }

const char* CurlConnection::GetStateName(int32_t state) {
    switch (state) {
    case Disconnected:
        return "Disconnected";
    case Connecting:
        return "Connecting";
    case ReadyToSend:
        return "Ready to send";
    case Sending:
        return "Sending";
    case VerifyingServerCertificate:
        return "Verifying server certificate";
    default:
        return "INCORRECT STATE VALUE!";
    }
}

CurlConnection::State CurlConnection::SetState(State state) {
    if (_state.exchange(state) != state) {
        if (_onStateChanged) _onStateChanged(state);
        if (g_debugLevel >= 2) LOG_DEBUG2 << "CurlConnection state has been changed..." << GetStateName(state);
    }
    return state;
}

void CurlConnection::CleanupHandles() { _curlData.Cleanup(); }

void CurlConnection::Disconnect() {
    if (GetState() == Sending) _curlData.Abort();
    CleanupHandles();
    SetState(Disconnected);
}

std::string CurlConnection::GetIngestUrl() const {
    return _baseUrl + kIngestPath + (_agentId ? wstring_to_utf8(_agentId()) : std::string());
}

std::string CurlConnection::GetResponseText(const CurlResponse& response) {
    if (response.GetBody() == nullptr) return std::string();
    return std::string(response.GetBody(), std::min(response.GetBodyLength(), kResponseTextLength));
}

std::string CurlConnection::GetJsonString(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return std::string();
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) return std::string();
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

int32_t CurlConnection::GetRetryAfterMs(const std::string* header, int32_t defaultMs) {
    if (header == nullptr) return defaultMs;
    // A decimal integer after optional blanks and a sign; reading stops at any other character.
    size_t at = 0;
    while (at < header->size() && std::isspace(static_cast<unsigned char>((*header)[at]))) ++at;
    bool negative = false;
    if (at < header->size() && ((*header)[at] == '+' || (*header)[at] == '-')) negative = (*header)[at++] == '-';
    int64_t seconds = 0;
    for (; at < header->size() && std::isdigit(static_cast<unsigned char>((*header)[at])); ++at) {
        seconds = std::min<int64_t>(seconds * 10 + ((*header)[at] - '0'), kMaxRetryAfterSeconds + 1);
    }
    if (negative) seconds = -seconds;
    if (seconds == 0) return defaultMs;
    return static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, kMaxRetryAfterSeconds) * 1000);
}

void CurlConnection::StartSSLVerify() {
    SetState(VerifyingServerCertificate);
    _curlData.SetSSLVerify(nullptr);
    auto verifier =
        std::make_unique<CurlSSLVerify>(_curlData.GetEasyHandle(), _options, _certificateFolder, _acceptCertificate);
    verifier->Init();
    _curlData.SetSSLVerify(std::move(verifier));
}

void CurlConnection::RequestMethod(Method method, const std::string& url, const std::string& body,
                                   CurlResponse* response, bool connectRequest) {
    const int64_t start = SteadyNowNs();
    const State before = GetState();
    SetState(Sending);
    _curlData.SetMethod(method);
    if (g_debugLevel != 0) LOG_DEBUG << GetMethodName(method) << " " << url;
    if (_options._authenticate && url != _baseUrl + kLoginPath) {
        _curlData.AddSignatureHeaders(_sessionId, _apiKey, url.substr(std::min(_baseUrl.size(), url.size())), body);
    }
    // Every TLS request runs with a verifier: the first of a connection makes one, and so does
    // any request after the handles (and the verifier with them) were released.
    if (_options._ssl && (before != ReadyToSend || _curlData.GetSSLVerify() == nullptr)) StartSSLVerify();
    _curlData.PerformRequest(url, GzipBody(body), response, connectRequest);

    if (_deprecationWarning.empty() && response != nullptr) {
        const std::string* status = response->GetHeader("Tenvar-ORV-API-Status");
        if (status != nullptr && boost::algorithm::to_lower_copy(*status) == "deprecated") {
            _deprecated = 1;
            if (const std::string* warning = response->GetHeader("Warning")) _deprecationWarning = *warning;
            if (g_debugLevel != 0) {
                LOG_DEBUG << "Deprecated API call: " << GetMethodName(method) << " " << url
                          << (_deprecationWarning.empty() ? L"" : L" ; Warning: ")
                          << ServerTextForLog(_deprecationWarning);
            }
        }
    }
    SetState(ReadyToSend);
    RequestCounter().Add(SteadyNowNs() - start);
}

void CurlConnection::ReportRequestException(const char* functionName, const CurlException& exception) {
    if (exception.GetCode() == CURLE_GOT_NOTHING) {
        LOG_WARNING << functionName << ": empty response - " << exception.what();
        SetState(ReadyToSend);
        return;
    }
    if (exception.IsTransport() != 0) {
        LOG_ERROR << functionName << " transport error: " << exception.what();
    } else {
        LOG_TRACE << functionName << ": " << exception.what();
    }
    Disconnect();
}

void CurlConnection::Connect(std::string& answerText, int32_t& status) {
    if (_options._authenticate) {
        Authenticate(answerText, status);
        return;
    }
    answerText.clear();
    status = 0;
    try {
        CurlResponse response;
        RequestMethod(HTTP_CONNECT, _baseUrl, std::string(), &response, true);
        status = response.GetStatus();
    } catch (const CurlException& e) {
        answerText = e.what();
        ReportRequestException("CurlConnection::Connect", e);
    } catch (const std::exception& e) {
        answerText = e.what();
        LOG_ERROR << "Connect error:" << e.what();
        Disconnect();
    }
}

void CurlConnection::Authenticate(std::string& answerText, int32_t& status) {
    answerText.clear();
    status = 0;
    try {
        JsonMsg login;
        login.Root().SetObject();
        login.AddString(login.Root(), "username", _options._username);
        login.AddString(login.Root(), "password", _options._password);
        login.AddString(login.Root(), "provider", "LocalOrActiveDirectory");
        CurlResponse response;
        RequestMethod(HTTP_POST, _baseUrl + kLoginPath, login.ToString(), &response, true);
        status = response.GetStatus();

        const std::string_view body = response.GetBody() == nullptr
                                          ? std::string_view()
                                          : std::string_view(response.GetBody(), response.GetBodyLength());
        JsonDocument answer;
        if (status != 200) {
            answerText = GetResponseText(response);
            if (status == 401 && !answer.Parse(body).IsError() && answer.IsObject()) {
                const auto message = answer.FindMember("errorMessage");
                if (message != answer.MemberEnd() && message->value.IsString()) {
                    answerText.assign(message->value.GetString(), message->value.GetStringLength());
                }
            }
            LOG_ERROR << "Unexpected connect response code: " << status << " " << ServerTextForLog(answerText);
            Disconnect();
            return;
        }
        if (answer.Parse(body).IsError()) {
            throw std::runtime_error(std::string("Error when parsing server response: ") +
                                     rapidjson::GetParseError_En(answer.GetParseError()));
        }
        // An answer that is no object has none of the members.
        if (!answer.IsObject()) throw std::runtime_error("Authentication response does not contain \"userId\".");
        auto member = [&answer](const char* name) { return answer.FindMember(name); };
        const auto userId = member("userId");
        if (userId == answer.MemberEnd())
            throw std::runtime_error("Authentication response does not contain \"userId\".");
        if (!userId->value.IsString()) {
            throw std::runtime_error("Authentication response does not contain \"userId\" as string.");
        }
        const auto sessionId = member("sessionId");
        if (sessionId == answer.MemberEnd()) {
            throw std::runtime_error("Authentication response does not contain \"sessionId\".");
        }
        if (!sessionId->value.IsString()) {
            throw std::runtime_error("Authentication response does not contain \"sessionId\" as string.");
        }
        const auto apiKey = member("apiKey");
        if (apiKey != answer.MemberEnd() && !apiKey->value.IsString()) {
            throw std::runtime_error("Authentication response does not contain \"apiKey\" as string.");
        }
        const auto ttl = member("ttl");
        if (ttl == answer.MemberEnd()) throw std::runtime_error("Authentication response does not contain \"ttl\".");
        if (!ttl->value.IsInt64()) {
            throw std::runtime_error("Authentication response does not contain \"ttl\" as 64 bit int.");
        }
        _userId.assign(userId->value.GetString(), userId->value.GetStringLength());
        _sessionId.assign(sessionId->value.GetString(), sessionId->value.GetStringLength());
        if (apiKey != answer.MemberEnd()) _apiKey.assign(apiKey->value.GetString(), apiKey->value.GetStringLength());
        _ttl = ttl->value.GetInt64();
        if (g_debugLevel != 0) LOG_DEBUG << "Connect received response: 200 OK";
    } catch (const CurlException& e) {
        answerText = e.what();
        ReportRequestException("CurlConnection::Authenticate", e);
        // An empty reply carries no session: the login failed.
        if (e.GetCode() == CURLE_GOT_NOTHING) Disconnect();
    } catch (const std::exception& e) {
        answerText = e.what();
        LOG_ERROR << "Connect error: " << e.what();
        Disconnect();
    }
}

bool CurlConnection::SettleBadAnswer(int64_t lastId, int32_t count, bool& dropped) {
    if (++_badAnswerCount > 3) {
        if (_onIngested) _onIngested(lastId, count, 0);
        _badAnswerCount = 0;
        if (GetState() != Disconnected) Disconnect();
        dropped = true;
    }
    return false;
}

bool CurlConnection::Ingest(int64_t lastId, int32_t count, const std::string& body, int32_t& retryAfterMs,
                            int32_t& status, std::string& answerText, bool& dropped) {
    dropped = false;
    retryAfterMs = 0;
    status = 0;
    answerText.clear();
    try {
        const int64_t start = SteadyNowNs();
        CurlResponse response;
        RequestMethod(HTTP_POST, GetIngestUrl(), body, &response, false);
        IngestCounter().Add(SteadyNowNs() - start);
        status = response.GetStatus();
        answerText = GetResponseText(response);
        switch (status) {
        case 200: {
            if (g_debugLevel != 0) LOG_DEBUG << "Ingest received response: 200 OK";
            if (response.GetBody() == nullptr || response.GetBodyLength() == 0) {
                ORVA_LOG_SUPPRESSED(Logger::Error) << "Ingest empty response received";
                return SettleBadAnswer(lastId, count, dropped);
            }
            JsonDocument answer;
            if (answer.Parse(std::string_view(response.GetBody(), response.GetBodyLength())).IsError()) {
                ORVA_LOG_SUPPRESSED(Logger::Error)
                    << "Ingest received unexpected response: "
                    << ServerTextForLog(std::string(response.GetBody(), response.GetBodyLength()));
                return SettleBadAnswer(lastId, count, dropped);
            }
            if (GetJsonString(answer, "status") != "ok") {
                ORVA_LOG_SUPPRESSED(Logger::Trace)
                    << "Ingest error status: " << ServerTextForLog(GetJsonString(answer, "status"))
                    << " Message:" << ServerTextForLog(GetJsonString(answer, "message"));
                return SettleBadAnswer(lastId, count, dropped);
            }
            // Only an object can say "ok", so its members may be looked up.
            int32_t ingested = count;
            const auto member = answer.FindMember("ingested");
            if (member != answer.MemberEnd() && member->value.IsInt()) {
                // The server cannot keep more events than it was sent, nor fewer than none.
                ingested = std::clamp(member->value.GetInt(), 0, std::max(count, 0));
                if (g_debugLevel != 0) LOG_DEBUG << "Ingested: " << member->value.GetInt();
            }
            if (_onIngested) _onIngested(lastId, count, ingested);
            _badAnswerCount = 0;
            return true;
        }
        case 400:
            ORVA_LOG_SUPPRESSED(Logger::Warning)
                << "Ingest response code: 400 BAD REQUEST. " << ServerTextForLog(answerText) << ". Dropping events.";
            if (_onIngested) _onIngested(lastId, count, 0);
            dropped = true;
            return false;
        case 413:
            ORVA_LOG_SUPPRESSED(Logger::Warning) << "Ingest response code: 413 REQUEST ENTITY TOO LARGE.";
            return false;
        case 503:
            ORVA_LOG_SUPPRESSED(Logger::Trace) << "Ingest response code: 503 SERVICE_UNAVAILABLE";
            retryAfterMs = GetRetryAfterMs(response.GetHeader("Retry-After"), _defaultRetryAfterMs);
            return false;
        default:
            ORVA_LOG_SUPPRESSED(Logger::Error) << "Unexpected response code: " << status;
            Disconnect();
            return false;
        }
    } catch (const CurlException& e) {
        answerText = e.what();
        ReportRequestException("CurlConnection::Ingest", e);
    } catch (const std::exception& e) {
        answerText = e.what();
        ORVA_LOG_SUPPRESSED(Logger::Error) << "Ingest error: " << e.what();
        Disconnect();
    }
    return SettleBadAnswer(lastId, count, dropped);
}
