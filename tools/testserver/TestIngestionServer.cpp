#include "tools/testserver/TestIngestionServer.h"

#include "common/json/RapidJson.h"
#include "tools/testserver/IngestionChecks.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace TestServer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxWireBody = 64u << 20;
constexpr std::size_t kMaxDecodedBody = 256u << 20;
constexpr std::string_view kLoginPath = "/api/v1/sessions";
constexpr std::string_view kIngestPrefix = "/api/v1/messages/ingest/";
constexpr std::string_view kProvider = "LocalOrActiveDirectory";
constexpr std::string_view kRejectedLogin = "Invalid user name or password.";
constexpr long long kSessionTtl = 3600;
// A TLS client that connects and never finishes its handshake is dropped after this.
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
// How long a closing TLS connection waits for the peer's close_notify.
constexpr auto kShutdownLimit = std::chrono::seconds(2);

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    if (RAND_bytes(random.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("RAND_bytes failed");
    std::string hex;
    for (const unsigned char byte : random) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::string RandomBase64(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    if (RAND_bytes(random.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("RAND_bytes failed");
    std::string encoded(4 * ((bytes + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), random.data(), static_cast<int>(bytes));
    return encoded;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

template <class Fill>
std::string WriteJsonObject(Fill fill) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    fill(writer);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void WriteMember(JsonWriter& writer, const char* name, std::string_view value) {
    writer.Key(name);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// The string members of a JSON object; empty when the text is no JSON object.
std::map<std::string, std::string> StringMembers(std::string_view json) {
    std::map<std::string, std::string> members;
    JsonDocument document;
    if (document.Parse(json).IsError() || !document.IsObject()) return members;
    for (const auto& member : document.GetObject()) {
        if (member.value.IsString()) {
            members[member.name.GetString()] = std::string(member.value.GetString(), member.value.GetStringLength());
        }
    }
    return members;
}

std::shared_ptr<ssl::context> MakeTlsContext(const TlsIdentity& identity) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // No session cache and no tickets: every connection makes a full handshake, so the client
    // verifies the certificate every time.
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(native, 0);
    context->use_certificate_chain(asio::buffer(identity.certificateChainPem));
    context->use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem);
    if (SSL_CTX_check_private_key(native) != 1)
        throw std::runtime_error("the private key does not match the certificate");
    return context;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Gate

struct Gate::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool released = false;
    std::size_t held = 0;
    std::vector<std::function<void()>> wakes;
};

Gate::Gate(std::chrono::milliseconds limit) : _limit(limit), _state(std::make_shared<State>()) {}

void Gate::Release() {
    std::vector<std::function<void()>> wakes;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->released = true;
        wakes.swap(_state->wakes);
    }
    for (auto& wake : wakes) wake();
}

bool Gate::WaitHeld(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_state->mutex);
    return _state->changed.wait_for(lock, timeout, [&] { return _state->held >= count; });
}

std::size_t Gate::Held() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->held;
}

bool Gate::Hold(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    ++_state->held;
    _state->changed.notify_all();
    if (_state->released) return false;
    _state->wakes.push_back(std::move(wake));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Answer, ReceivedRequest

Answer Answer::Status(int status) {
    Answer answer;
    answer.status = status;
    return answer;
}

Answer Answer::Body(int status, std::string body) {
    Answer answer = Status(status);
    answer.body = std::move(body);
    return answer;
}

Answer Answer::Ingested(int count) {
    return Body(200, WriteJsonObject([&](JsonWriter& writer) {
                    WriteMember(writer, "status", "ok");
                    writer.Key("ingested");
                    writer.Int(count);
                }));
}

Answer Answer::CloseWithoutAnswer() {
    Answer answer;
    answer.action = Action::Close;
    answer.status = 0;
    return answer;
}

Answer Answer::ResetConnection() {
    Answer answer;
    answer.action = Action::Reset;
    answer.status = 0;
    return answer;
}

Answer& Answer::With(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

Answer& Answer::HeldBy(std::shared_ptr<Gate> holder) {
    gate = std::move(holder);
    return *this;
}

Answer& Answer::ThenClose() {
    closeAfter = true;
    return *this;
}

const std::string* ReceivedRequest::Find(std::string_view name) const {
    for (const Header& header : headers) {
        if (EqualNoCase(header.name, name)) return &header.value;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The server

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// What a connection does with one request, decided by the server.
struct Decision {
    Answer::Action action = Answer::Action::Respond;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<Response> response;
    int status = 0;
    // The request's place in the record, or -1 when requests are not kept.
    long index = -1;
    // An ingest answered 200 "ok": the batch's messages count as accepted once the answer is out.
    bool accepts = false;
    std::size_t events = 0;
    std::vector<std::string> messages;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;
    virtual void Start(std::shared_ptr<Gate> gate) = 0;
    virtual void Drop() = 0;
};

class TestIngestionServer::Impl : public std::enable_shared_from_this<Impl> {
public:
    explicit Impl(Options options);
    void Start();
    void Stop();

    // Server thread.
    // `decoded` is the connection's own buffer for decoded bodies, reused from request to request.
    Decision Process(std::uint64_t connection, bool tls, Request&& request, bool tooLarge, std::string& decoded);
    void Settle(Decision& decision, bool answered);
    void ConnectionClosed(std::uint64_t id);
    void HandshakeDone(std::uint64_t id, SSL* ssl, const beast::error_code& error);

    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    Options options;
    unsigned short port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<Endpoint, std::deque<Answer>> scripts;
    std::vector<Header> answerHeaders;
    std::shared_ptr<Gate> connectionGate;
    std::shared_ptr<ssl::context> tlsContext;
    std::map<std::string, std::string> sessions;  // session id -> API key
    std::string lastApiKey;
    std::uint64_t logins = 0;
    std::vector<ReceivedRequest> requests;
    std::vector<ConnectionRecord> connections;
    std::map<std::uint64_t, std::weak_ptr<Connection>> open;
    std::vector<std::string> acceptedEvents;
    Totals totals;
    // What onAcceptedMessage has been given (server thread only).
    std::size_t messageBytesGiven = 0;
    bool messagesGiven = false;  // acceptedMessageBytes reached

private:
    void Accept();
    void OnAccept(const beast::error_code& error, tcp::socket socket);
    Answer DefaultAnswer(const ReceivedRequest& request, std::size_t bodySize, bool tooLarge) const;
    std::string DefaultBody(Endpoint endpoint, int status, std::size_t events);
    void RegisterSession(std::string_view answerBody);
};

namespace {

// One connection's request loop, shared by the plain and the TLS connection (Derived provides
// Stream(), Socket(), Begin() and CloseGracefully()).
template <class Derived>
class HttpConnection : public Connection {
public:
    HttpConnection(TestIngestionServer::Impl& server, std::weak_ptr<TestIngestionServer::Impl> weakServer,
                   std::uint64_t id, bool tls)
        : _server(server), _weakServer(std::move(weakServer)), _id(id), _tls(tls), _holdTimer(server.io) {}

    void Start(std::shared_ptr<Gate> gate) override {
        if (gate) {
            HoldThen(*gate, [this] { Self().Begin(); });
        } else {
            Self().Begin();
        }
    }

    void Drop() override {
        _dropped = true;
        _holdTimer.cancel();
        Finish();
    }

protected:
    Derived& Self() { return static_cast<Derived&>(*this); }
    std::shared_ptr<Derived> Shared() { return std::static_pointer_cast<Derived>(shared_from_this()); }

    void ReadRequest() {
        _parser.emplace();
        _parser->header_limit(64 * 1024);
        _parser->body_limit(kMaxWireBody);
        http::async_read(Self().Stream(), _buffer, *_parser,
                         [self = Shared()](const beast::error_code& error, std::size_t) { self->OnRead(error); });
    }

    void OnRead(const beast::error_code& error) {
        const bool tooLarge = error == http::error::body_limit;
        if (error && !tooLarge) {
            Finish();
            return;
        }
        _decision = _server.Process(_id, _tls, _parser->release(), tooLarge, _decoded);
        _unsettled = true;
        if (_decision.gate) {
            HoldThen(*_decision.gate, [this] { Act(); });
        } else {
            Act();
        }
    }

    void Act() {
        switch (_decision.action) {
        case Answer::Action::Respond:
            // Recorded before it goes, so a client that has the answer always finds it recorded
            // (and, as with a real server, a batch whose answer is lost was still taken).
            Settle(true);
            http::async_write(Self().Stream(), *_decision.response,
                              [self = Shared()](const beast::error_code& error, std::size_t) { self->OnWrite(error); });
            return;
        case Answer::Action::Close:
            Settle(false);
            Self().CloseGracefully();
            return;
        case Answer::Action::Reset: {
            Settle(false);
            beast::error_code ignored;
            Socket().set_option(asio::socket_base::linger(true, 0), ignored);
            Finish();
            return;
        }
        }
    }

    void OnWrite(const beast::error_code& error) {
        if (error) {
            Finish();
        } else if (_decision.response->need_eof()) {
            Self().CloseGracefully();
        } else {
            ReadRequest();
        }
    }

    // Waits at the gate (never past its limit), then goes on unless the connection was dropped.
    void HoldThen(Gate& gate, std::function<void()> next) {
        _next = std::move(next);
        _holdTimer.expires_after(gate.Limit());
        std::weak_ptr<Connection> weakSelf = shared_from_this();
        std::weak_ptr<TestIngestionServer::Impl> weakServer = _weakServer;
        const bool held = gate.Hold([weakSelf, weakServer] {
            // Released from a test thread: the timer belongs to the server thread.
            if (const auto server = weakServer.lock()) {
                asio::post(server->io, [weakSelf] {
                    if (const auto self = weakSelf.lock()) static_cast<HttpConnection&>(*self)._holdTimer.cancel();
                });
            }
        });
        if (!held) {
            Continue();
            return;
        }
        _holdTimer.async_wait([self = Shared()](const beast::error_code&) { self->Continue(); });
    }

    void Continue() {
        auto next = std::move(_next);
        if (_dropped) {
            Finish();
        } else {
            next();
        }
    }

    tcp::socket& Socket() { return beast::get_lowest_layer(Self().Stream()).socket(); }

    // Every request read is settled once, also when its connection ends before the answer.
    void Settle(bool answered) {
        if (!_unsettled) return;
        _unsettled = false;
        _server.Settle(_decision, answered);
    }

    void Finish() {
        if (_finished) return;
        _finished = true;
        Settle(false);
        beast::error_code ignored;
        Socket().close(ignored);
        _server.ConnectionClosed(_id);
    }

    TestIngestionServer::Impl& _server;
    std::weak_ptr<TestIngestionServer::Impl> _weakServer;
    const std::uint64_t _id;
    const bool _tls;
    asio::steady_timer _holdTimer;
    std::function<void()> _next;
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
    std::string _decoded;
    Decision _decision;
    bool _unsettled = false;
    bool _dropped = false;
    bool _finished = false;
};

class PlainConnection : public HttpConnection<PlainConnection> {
public:
    PlainConnection(TestIngestionServer::Impl& server, std::weak_ptr<TestIngestionServer::Impl> weakServer,
                    std::uint64_t id, tcp::socket socket)
        : HttpConnection(server, std::move(weakServer), id, false), _stream(std::move(socket)) {}

    beast::tcp_stream& Stream() { return _stream; }
    void Begin() { ReadRequest(); }
    void CloseGracefully() {
        beast::error_code ignored;
        Socket().shutdown(tcp::socket::shutdown_send, ignored);
        Finish();
    }

private:
    beast::tcp_stream _stream;
};

class TlsConnection : public HttpConnection<TlsConnection> {
public:
    TlsConnection(TestIngestionServer::Impl& server, std::weak_ptr<TestIngestionServer::Impl> weakServer,
                  std::uint64_t id, tcp::socket socket, std::shared_ptr<ssl::context> context)
        : HttpConnection(server, std::move(weakServer), id, true),
          _context(std::move(context)),
          _stream(std::move(socket), *_context) {}

    beast::ssl_stream<beast::tcp_stream>& Stream() { return _stream; }

    void Begin() {
        beast::get_lowest_layer(_stream).expires_after(kHandshakeLimit);
        _stream.async_handshake(ssl::stream_base::server, [self = Shared()](const beast::error_code& error) {
            beast::get_lowest_layer(self->_stream).expires_never();
            self->_server.HandshakeDone(self->_id, self->_stream.native_handle(), error);
            if (error) {
                self->Finish();
            } else {
                self->ReadRequest();
            }
        });
    }

    // Sends close_notify, so that the client sees a clean end of the connection.
    void CloseGracefully() {
        beast::get_lowest_layer(_stream).expires_after(kShutdownLimit);
        _stream.async_shutdown([self = Shared()](const beast::error_code&) { self->Finish(); });
    }

private:
    std::shared_ptr<ssl::context> _context;
    beast::ssl_stream<beast::tcp_stream> _stream;
};

}  // namespace

TestIngestionServer::Impl::Impl(Options opts) : options(std::move(opts)) {
    if (options.tls) tlsContext = MakeTlsContext(*options.tls);
}

void TestIngestionServer::Impl::Start() {
    boost::system::error_code invalid;
    const asio::ip::address address = asio::ip::make_address(options.address, invalid);
    // Test credentials and scripted answers have no place on a network.
    if (invalid || !address.is_loopback()) throw std::runtime_error("not a loopback address: " + options.address);
    const tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol());
    if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(true));
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    Accept();
    thread = std::thread([this] {
        // A handler that throws must not end the server for the tests that still use it.
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& error) {
                std::cerr << "test ingestion server: " << error.what() << std::endl;
            }
        }
    });
}

void TestIngestionServer::Impl::Stop() {
    io.stop();
    if (thread.joinable()) thread.join();
}

void TestIngestionServer::Impl::Accept() {
    acceptor.async_accept(
        [this](const beast::error_code& error, tcp::socket socket) { OnAccept(error, std::move(socket)); });
}

void TestIngestionServer::Impl::OnAccept(const beast::error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
        std::shared_ptr<Gate> gate;
        std::shared_ptr<ssl::context> context;
        std::shared_ptr<Connection> connection;
        ConnectionRecord record;
        {
            std::lock_guard<std::mutex> lock(mutex);
            record.id = connections.size() + 1;
            gate = connectionGate;
            context = tlsContext;
        }
        record.tls = context != nullptr;
        beast::error_code ignored;
        const tcp::endpoint peer = socket.remote_endpoint(ignored);
        record.peer = (peer.address().is_v6() ? "[" + peer.address().to_string() + "]" : peer.address().to_string()) +
                      ":" + std::to_string(peer.port());
        if (context) {
            connection =
                std::make_shared<TlsConnection>(*this, weak_from_this(), record.id, std::move(socket), context);
        } else {
            connection = std::make_shared<PlainConnection>(*this, weak_from_this(), record.id, std::move(socket));
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            connections.push_back(record);
            open[record.id] = connection;
            ++totals.connections;
        }
        changed.notify_all();
        connection->Start(std::move(gate));
    }
    Accept();
}

void TestIngestionServer::Impl::HandshakeDone(std::uint64_t id, SSL* ssl, const beast::error_code& error) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ConnectionRecord& record = connections[id - 1];
        record.certificateSha256 = CertificateSha256Hex(SSL_get_certificate(ssl));
        if (error) {
            record.handshakeError = error.message();
            ++totals.handshakesFailed;
        } else {
            record.handshakeDone = true;
            record.resumed = SSL_session_reused(ssl) == 1;
        }
    }
    changed.notify_all();
}

void TestIngestionServer::Impl::ConnectionClosed(std::uint64_t id) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        connections[id - 1].closed = true;
        ++totals.connectionsClosed;
        open.erase(id);
    }
    changed.notify_all();
}

Decision TestIngestionServer::Impl::Process(std::uint64_t connection, bool tls, Request&& request, bool tooLarge,
                                            std::string& decoded) {
    ReceivedRequest received;
    received.connection = connection;
    received.tls = tls;
    received.method = std::string(request.method_string());
    received.target = std::string(request.target());
    received.version = request.version();
    for (const auto& field : request)
        received.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    std::string& wire = request.body();

    const bool post = received.method == "POST";
    if (post && received.target == kLoginPath) {
        received.endpoint = Endpoint::Login;
    } else if (post && received.target.size() > kIngestPrefix.size() &&
               received.target.compare(0, kIngestPrefix.size(), kIngestPrefix) == 0) {
        received.endpoint = Endpoint::Ingest;
    }

    // The body. The decoders reuse `decoded` as it stands: emptied first, it would be filled with
    // zeros again for every body before the fast one writes over it.
    const std::string* encoding = received.Find("Content-Encoding");
    if (tooLarge || wire.empty() || !encoding || !EqualNoCase(*encoding, "gzip")) decoded.clear();
    if (tooLarge) {
        received.bodyError = std::string(kGunzipTooLarge);
    } else if (wire.empty()) {
        // An empty body is sent empty, even under "Content-Encoding: gzip".
    } else if (!encoding) {
        received.bodyError = "the body is not gzip-compressed";
    } else if (!EqualNoCase(*encoding, "gzip")) {
        received.bodyError = "unknown Content-Encoding " + *encoding;
    } else {
        received.bodyError = options.fastChecks ? GunzipBodyFast(wire, kMaxDecodedBody, decoded)
                                                : GunzipBody(wire, kMaxDecodedBody, decoded);
    }
    const std::string_view body = decoded;
    if (options.keepRequests) received.body = decoded;

    // The signature, over the decoded body.
    const std::string* sessionId = received.Find("X-orv-session-id");
    const std::string* signature = received.Find("X-orv-hmac");
    const std::string* timestamp = received.Find("X-orv-timestamp");
    const int present = (sessionId != nullptr) + (signature != nullptr) + (timestamp != nullptr);
    if (present == 3) {
        std::optional<std::string> key;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = sessions.find(*sessionId);
            if (found != sessions.end()) key = found->second;
        }
        if (!key) {
            received.signature = SignatureCheck::UnknownSession;
        } else {
            received.expectedSignature =
                HmacSha1Base64(*key, SignedText(received.method, received.target, *timestamp, body));
            const bool same =
                received.expectedSignature.size() == signature->size() &&
                CRYPTO_memcmp(received.expectedSignature.data(), signature->data(), signature->size()) == 0;
            received.signature = same ? SignatureCheck::Valid : SignatureCheck::Mismatch;
        }
    } else if (present > 0) {
        received.signature = SignatureCheck::Incomplete;
    }

    // The endpoint's own content.
    Decision decision;
    if (received.bodyError.empty() && received.endpoint == Endpoint::Login) {
        LoginBody login = ReadLoginBody(body);
        received.bodyError = std::move(login.error);
        received.username = std::move(login.username);
        received.password = std::move(login.password);
        received.provider = std::move(login.provider);
    } else if (received.bodyError.empty() && received.endpoint == Endpoint::Ingest) {
        const bool wantMessages = options.keepRequests || (options.onAcceptedMessage && !messagesGiven);
        BatchBody batch =
            options.fastChecks && !wantMessages ? CountBatchBody(decoded) : ReadBatchBody(decoded, wantMessages);
        received.bodyError = std::move(batch.error);
        received.timestampValidation = batch.timestampValidation;
        decision.events = batch.events;
        received.events = std::move(batch.messages);
    }

    Answer answer;
    std::vector<Header> headers;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto& queue = scripts[received.endpoint];
        if (!queue.empty()) {
            answer = std::move(queue.front());
            queue.pop_front();
        } else {
            answer = DefaultAnswer(received, body.size(), tooLarge);
        }
        headers = answerHeaders;
    }

    decision.action = answer.action;
    decision.gate = answer.gate;
    decision.status = answer.status;
    if (answer.action == Answer::Action::Respond) {
        auto response = std::make_shared<Response>();
        response->version(received.version);
        response->result(static_cast<unsigned>(answer.status));
        response->body() = answer.body ? *answer.body : DefaultBody(received.endpoint, answer.status, decision.events);
        if (!response->body().empty()) response->set(http::field::content_type, "application/json");
        for (const Header& header : headers) response->insert(header.name, header.value);
        for (const Header& header : answer.headers) response->insert(header.name, header.value);
        // The rest of a body that was too large was never read, so the connection cannot go on.
        response->keep_alive(request.keep_alive() && !answer.closeAfter && !tooLarge);
        response->prepare_payload();
        if (answer.status == 200 && received.endpoint == Endpoint::Login) RegisterSession(response->body());
        decision.accepts = answer.status == 200 && received.endpoint == Endpoint::Ingest &&
                           received.bodyError.empty() && StringMembers(response->body())["status"] == "ok";
        decision.response = std::move(response);
    }

    {
        std::lock_guard<std::mutex> lock(mutex);
        ++totals.requests;
        totals.wireBytes += wire.size();
        totals.bodyBytes += body.size();
        ++connections[connection - 1].requests;
        if (options.keepRequests) {
            if (decision.accepts) decision.messages = received.events;
            received.wireBody = std::move(wire);
            decision.index = static_cast<long>(requests.size());
            requests.push_back(std::move(received));
        } else if (decision.accepts) {
            decision.messages = std::move(received.events);
        }
    }
    changed.notify_all();
    return decision;
}

void TestIngestionServer::Impl::Settle(Decision& decision, bool answered) {
    const bool accepted = answered && decision.accepts;
    if (accepted && options.onAcceptedMessage && !messagesGiven) {
        for (const std::string& message : decision.messages) {
            if (message.size() >= options.acceptedMessageBytes - messageBytesGiven) {
                messagesGiven = true;
                break;
            }
            messageBytesGiven += message.size() + 1;
            options.onAcceptedMessage(message);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++totals.answered;
        if (decision.index >= 0) {
            ReceivedRequest& request = requests[static_cast<std::size_t>(decision.index)];
            request.action = decision.action;
            if (answered) request.answeredStatus = decision.status;
        }
        if (accepted) {
            ++totals.acceptedBatches;
            totals.acceptedEvents += decision.events;
            if (options.keepRequests) {
                for (std::string& message : decision.messages) acceptedEvents.push_back(std::move(message));
            }
        }
    }
    decision.messages.clear();
    changed.notify_all();
}

Answer TestIngestionServer::Impl::DefaultAnswer(const ReceivedRequest& request, std::size_t bodySize,
                                                bool tooLarge) const {
    switch (request.endpoint) {
    case Endpoint::Login: {
        if (tooLarge) return Answer::Status(413);
        if (!request.bodyError.empty()) return Answer::Status(400);
        const auto user = options.credentials.find(request.username);
        const bool known = user != options.credentials.end() && user->second == request.password;
        return Answer::Status(known && request.provider == kProvider ? 200 : 401);
    }
    case Endpoint::Ingest: {
        const bool signatureBad =
            request.signature != SignatureCheck::Valid && request.signature != SignatureCheck::Unsigned;
        if (signatureBad || (request.signature == SignatureCheck::Unsigned && !options.credentials.empty())) {
            return Answer::Status(401);
        }
        if (tooLarge || request.bodyError == kGunzipTooLarge) return Answer::Status(413);
        if (!request.bodyError.empty()) return Answer::Status(400);
        if (options.maxBatchBytes && bodySize > options.maxBatchBytes) return Answer::Status(413);
        return Answer::Status(200);
    }
    case Endpoint::Other:
        break;
    }
    return Answer::Status(404);
}

std::string TestIngestionServer::Impl::DefaultBody(Endpoint endpoint, int status, std::size_t events) {
    if (endpoint == Endpoint::Ingest && status == 200) {
        return WriteJsonObject([&](JsonWriter& writer) {
            WriteMember(writer, "status", "ok");
            writer.Key("ingested");
            writer.Uint64(events);
        });
    }
    if (endpoint == Endpoint::Login && status == 200) {
        std::uint64_t login;
        {
            std::lock_guard<std::mutex> lock(mutex);
            login = ++logins;
        }
        return WriteJsonObject([&](JsonWriter& writer) {
            WriteMember(writer, "userId", "user-" + std::to_string(login));
            WriteMember(writer, "sessionId", RandomHex(16));
            writer.Key("ttl");
            writer.Int64(kSessionTtl);
            WriteMember(writer, "apiKey", RandomBase64(24));
        });
    }
    if (endpoint == Endpoint::Login && status == 401) {
        return WriteJsonObject([&](JsonWriter& writer) { WriteMember(writer, "errorMessage", kRejectedLogin); });
    }
    return {};
}

void TestIngestionServer::Impl::RegisterSession(std::string_view answerBody) {
    auto members = StringMembers(answerBody);
    const auto sessionId = members.find("sessionId");
    if (sessionId == members.end()) return;
    std::lock_guard<std::mutex> lock(mutex);
    const auto apiKey = members.find("apiKey");
    if (apiKey != members.end()) lastApiKey = apiKey->second;
    sessions[sessionId->second] = lastApiKey;
}

// ---------------------------------------------------------------------------------------------
// The public face

TestIngestionServer::TestIngestionServer(Options options) : _impl(std::make_shared<Impl>(std::move(options))) {
    _impl->Start();
}

TestIngestionServer::~TestIngestionServer() { _impl->Stop(); }

unsigned short TestIngestionServer::Port() const { return _impl->port; }

const std::string& TestIngestionServer::Address() const { return _impl->options.address; }

bool TestIngestionServer::Tls() const { return _impl->options.tls.has_value(); }

std::string TestIngestionServer::BaseUrl() const {
    const std::string& address = Address();
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return (Tls() ? "https://" : "http://") + host + ":" + std::to_string(Port());
}

void TestIngestionServer::Script(Endpoint endpoint, Answer answer) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->scripts[endpoint].push_back(std::move(answer));
}

void TestIngestionServer::SetAnswerHeaders(std::vector<Header> headers) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->answerHeaders = std::move(headers);
}

void TestIngestionServer::HoldConnections(std::shared_ptr<Gate> gate) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->connectionGate = std::move(gate);
}

void TestIngestionServer::SetTlsIdentity(const TlsIdentity& identity) {
    if (!Tls()) throw std::logic_error("SetTlsIdentity on a plain HTTP server");
    auto context = MakeTlsContext(identity);
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->tlsContext = std::move(context);
}

void TestIngestionServer::AddSession(const std::string& sessionId, const std::string& apiKey) {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->sessions[sessionId] = apiKey;
}

void TestIngestionServer::ForgetSessions() {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->sessions.clear();
}

void TestIngestionServer::DropConnections() {
    Impl& impl = *_impl;
    const auto drop = [&impl] {
        std::vector<std::weak_ptr<Connection>> open;
        {
            std::lock_guard<std::mutex> lock(impl.mutex);
            for (const auto& entry : impl.open) open.push_back(entry.second);
        }
        for (const auto& weak : open) {
            if (const auto connection = weak.lock()) connection->Drop();
        }
    };
    if (impl.io.get_executor().running_in_this_thread()) {
        drop();
        return;
    }
    // Waits for the server thread: a request the client sends after this must never be read
    // from a connection that was still open when the drop was asked for (the server thread
    // may already have read its bytes before it got to a drop that was only posted).
    std::promise<void> dropped;
    std::future<void> done = dropped.get_future();
    asio::post(impl.io, [&] {
        drop();
        dropped.set_value();
    });
    done.wait();
}

std::vector<ReceivedRequest> TestIngestionServer::Requests() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->requests;
}

std::vector<ConnectionRecord> TestIngestionServer::Connections() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->connections;
}

Totals TestIngestionServer::GetTotals() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->totals;
}

std::vector<std::string> TestIngestionServer::AcceptedEvents() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->acceptedEvents;
}

bool TestIngestionServer::WaitUntil(const std::function<bool(const Totals&)>& condition,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_impl->mutex);
    return _impl->changed.wait_for(lock, timeout, [&] { return condition(_impl->totals); });
}

bool TestIngestionServer::WaitForRequests(std::uint64_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([count](const Totals& totals) { return totals.requests >= count; }, timeout);
}

bool TestIngestionServer::WaitForAnswers(std::uint64_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([count](const Totals& totals) { return totals.answered >= count; }, timeout);
}

}  // namespace TestServer
