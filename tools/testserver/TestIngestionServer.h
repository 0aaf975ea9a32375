// The project's own ingestion server for tests and for trying the importer without a real
// server: HTTP or HTTPS on a loopback address, keep-alive connections, a login with a credential
// table, signed ingest requests checked with HMAC-SHA1, gzip bodies checked and decoded, every
// request recorded, and answers the test scripts (every status, headers such as Retry-After,
// closing without an answer, resets, answers held until the test lets them go).
//
//     Options options;
//     options.credentials = {{"alice", "secret"}};
//     TestIngestionServer server(options);
//     server.Script(Endpoint::Ingest, Answer::Status(503).With("Retry-After", "5"));
//     RunTheClientAgainst("127.0.0.1", server.Port());
//     ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(5)));
//     EXPECT_EQ(server.Requests()[1].events.size(), 3u);
//
// What it answers when nothing is scripted:
// - POST "/api/v1/sessions": 200 with "userId", "sessionId", "ttl" and "apiKey" when the body
//   names a user and password of the credential table and the provider
//   "LocalOrActiveDirectory"; 401 with an "errorMessage" otherwise; 400 for an unreadable body.
// - POST "/api/v1/messages/ingest/<agent id>": 200 {"status":"ok","ingested":<events>} for a
//   readable batch; 400 for an unreadable body; 413 for a decoded body above the batch limit;
//   401 when the signature headers are there but do not check out, and, with a credential
//   table, when they are missing (every ingest must then come from a logged-in session).
// - anything else: 404.
// A request's body is read as gzip when it carries "Content-Encoding: gzip"; a non-empty body
// without it is refused (400) like a damaged one.
//
// The signature check: "X-orv-session-id" names a session that a 200 login answer created,
// and "X-orv-hmac" is HMAC-SHA1, keyed with that session's API key, over the method, the request
// target, the "X-orv-timestamp" text and the decoded body, in base64. A scripted login answer
// without "apiKey" gives its session the key of the last login answer that had one.
//
// Adding an endpoint: a value of Endpoint, its route at the top of Impl::Process, and its usual
// answer and body in Impl::DefaultAnswer and Impl::DefaultBody.
//
// Contract: the constructor listens (port 0 picks a free port; Port() tells which) and starts one
// server thread; the destructor stops it, dropping every connection and held answer. Every public
// member is thread-safe. Recorded requests are copies; the callbacks of Options run on the
// server thread. Errors while starting (address in use, bad certificate) throw
// std::runtime_error; a misbehaving client never ends the server.
#pragma once

#include "tools/testserver/TestCertificates.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestServer {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header& other) const { return name == other.name && value == other.value; }
};

// Holds the answers that wait on it until Release, or until its time limit has passed (a test
// that forgets to release never hangs the server). Once released it holds nothing more.
class Gate {
public:
    explicit Gate(std::chrono::milliseconds limit = std::chrono::seconds(20));
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Release();
    // Waits until `count` answers or connections in all have reached the gate; false on time-out.
    bool WaitHeld(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t Held() const;

    // For the server: registers one holder and its wake-up; false when the gate is already
    // released (then the wake-up is never called).
    bool Hold(std::function<void()> wake);
    std::chrono::milliseconds Limit() const { return _limit; }

private:
    struct State;
    const std::chrono::milliseconds _limit;
    std::shared_ptr<State> _state;
};

enum class Endpoint { Login, Ingest, Other };

// One scripted answer. Unless `body` is set, a 200 or 401 gets the endpoint's usual body (for
// an ingest the whole batch counted as ingested) and any other status an empty one.
struct Answer {
    enum class Action {
        Respond,  // send the answer
        Close,    // close the connection without answering (TLS: after a close_notify)
        Reset,    // reset the connection (TCP RST) without answering
    };
    // Note: libcurl sends a request again, once, by itself when a connection it reused ends
    // without an answer; the second request then takes the next scripted answer.
    Action action = Action::Respond;
    int status = 200;
    std::optional<std::string> body;
    std::vector<Header> headers;  // added to the answer, after the server's own
    bool closeAfter = false;      // answer with "Connection: close" and close
    std::shared_ptr<Gate> gate;   // held here before acting

    static Answer Status(int status);
    static Answer Body(int status, std::string body);
    static Answer Ingested(int count);  // 200 {"status":"ok","ingested":count}
    static Answer CloseWithoutAnswer();
    static Answer ResetConnection();
    Answer& With(std::string name, std::string value);
    Answer& HeldBy(std::shared_ptr<Gate> holder);
    Answer& ThenClose();
};

enum class SignatureCheck {
    Unsigned,  // none of the three signature headers
    Valid,
    Incomplete,      // one or two of the headers
    UnknownSession,  // no login answer created that session id
    Mismatch,        // the signature is not the expected one
};

struct ReceivedRequest {
    std::uint64_t connection = 0;  // the connection it came on, counted from 1
    bool tls = false;
    Endpoint endpoint = Endpoint::Other;
    std::string method;  // "POST"
    std::string target;  // "/api/v1/messages/ingest/SupportBundleImporter"
    unsigned version = 11;
    std::vector<Header> headers;  // as they arrived, in order, names as sent
    std::string wireBody;         // as it arrived
    std::string body;             // decoded; empty when it could not be
    std::string bodyError;        // why the body was refused; "" when it was read
    SignatureCheck signature = SignatureCheck::Unsigned;
    std::string expectedSignature;  // what "X-orv-hmac" should have been, for a known session
    // Login: what the body named.
    std::string username, password, provider;
    // Ingest: each message exactly as it stands in the body, and the batch's flag.
    std::vector<std::string> events;
    std::optional<bool> timestampValidation;
    // The answer's status, recorded just before it is sent (so a client that has the answer
    // finds it here); 0 before, and for a close or reset.
    int answeredStatus = 0;
    Answer::Action action = Answer::Action::Respond;

    // The value of the first header of that name (any case), or null.
    const std::string* Find(std::string_view name) const;
};

struct ConnectionRecord {
    std::uint64_t id = 0;
    bool tls = false;
    std::string peer;               // "127.0.0.1:51234"
    bool handshakeDone = false;     // TLS only
    bool resumed = false;           // a resumed TLS session (never expected: resumption is off)
    std::string handshakeError;     // why the handshake failed; "" when it did not
    std::string certificateSha256;  // of the certificate presented (TLS only)
    std::size_t requests = 0;
    bool closed = false;
};

struct Totals {
    std::uint64_t connections = 0;
    std::uint64_t connectionsClosed = 0;  // by either side
    std::uint64_t handshakesFailed = 0;
    std::uint64_t requests = 0;
    // Requests settled: answered, closed, reset, or whose connection ended first.
    std::uint64_t answered = 0;
    std::uint64_t acceptedBatches = 0;  // ingests answered 200 "ok" (counted as the answer goes)
    std::uint64_t acceptedEvents = 0;   // the events of those batches
    std::uint64_t wireBytes = 0;        // request bodies as received
    std::uint64_t bodyBytes = 0;        // request bodies decoded
};

struct Options {
    std::string address = "127.0.0.1";  // or "::1"; any other than a loopback address is refused
    unsigned short port = 0;
    std::optional<TlsIdentity> tls;                  // HTTPS when set
    std::map<std::string, std::string> credentials;  // user name -> password
    // Decoded ingest bodies larger than this get 413; 0: no limit of their own. Bodies that
    // decode to more than 256 MiB, or arrive with more than 64 MiB, get 413 in any case.
    std::size_t maxBatchBytes = 0;
    // False: keep counts only, no requests (for long runs); the bodies are still checked.
    bool keepRequests = true;
    // Called with every message of a batch answered 200, in order, on the server thread, until
    // the messages given (one byte more each) would exceed acceptedMessageBytes; the message
    // that would not fit, and every one after it, is not given, nor read out of its batch.
    std::function<void(std::string_view message)> onAcceptedMessage;
    std::size_t acceptedMessageBytes = SIZE_MAX;
    // For long runs: bodies decoded with GunzipBodyFast and, when no message is wanted, batches
    // counted with CountBatchBody (IngestionChecks.h); the same verdicts, faster.
    bool fastChecks = false;
};

class TestIngestionServer {
public:
    explicit TestIngestionServer(Options options = {});
    ~TestIngestionServer();
    TestIngestionServer(const TestIngestionServer&) = delete;
    TestIngestionServer& operator=(const TestIngestionServer&) = delete;

    unsigned short Port() const;
    const std::string& Address() const;
    bool Tls() const;
    // "http://127.0.0.1:<port>" or "https://[::1]:<port>".
    std::string BaseUrl() const;

    // Appends to the endpoint's queue: each request takes the next answer, and once the queue
    // is empty the usual answers come back.
    void Script(Endpoint endpoint, Answer answer);
    // Headers added to every answer (before a scripted answer's own), such as the deprecation
    // marker and "Warning".
    void SetAnswerHeaders(std::vector<Header> headers);
    // Connections accepted from now on wait at `gate` before their handshake or first read;
    // null stops holding new ones.
    void HoldConnections(std::shared_ptr<Gate> gate);
    // The certificate and key of connections accepted from now on (HTTPS servers only).
    void SetTlsIdentity(const TlsIdentity& identity);
    // Registers a session as a login answer would (for answers a test writes itself).
    void AddSession(const std::string& sessionId, const std::string& apiKey);
    // Forgets every session: signed requests then get 401.
    void ForgetSessions();
    // Closes every open connection now, as a server may at any time; returns once they are
    // closed (counted in Totals::connectionsClosed), so the client's next request needs a new one.
    void DropConnections();

    std::vector<ReceivedRequest> Requests() const;
    std::vector<ConnectionRecord> Connections() const;
    Totals GetTotals() const;
    // Every message of the batches answered 200, in order.
    std::vector<std::string> AcceptedEvents() const;
    // Wait until the condition holds for the totals; false on time-out.
    bool WaitUntil(const std::function<bool(const Totals&)>& condition, std::chrono::milliseconds timeout) const;
    bool WaitForRequests(std::uint64_t count, std::chrono::milliseconds timeout) const;
    bool WaitForAnswers(std::uint64_t count, std::chrono::milliseconds timeout) const;

    class Impl;

private:
    std::shared_ptr<Impl> _impl;
};

}  // namespace TestServer
