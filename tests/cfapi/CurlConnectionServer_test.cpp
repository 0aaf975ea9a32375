// The ingestion client against the project's test ingestion server over real loopback HTTP and
// HTTPS: the request bytes, the classification of every answer, the login, secrets in the log,
// and certificate pinning decided inside real handshakes through libcurl.
#include "common/cfapi/CurlConnection.h"

#include "common/utils/HostInfo.h"
#include "common/utils/PathUtils.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tools/testserver/TestIngestionServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace TestServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr auto kWait = std::chrono::seconds(10);
const std::string kIngestTarget = "/api/v1/messages/ingest/SupportBundleImporter";
const std::string kBatch = "{\"messages\":[{\"text\":\"one\"},{\"text\":\"two\"}]}";
const char kLoginAnswer[] =
    "{\"userId\":\"user-7\",\"sessionId\":\"session-secret-1\",\"apiKey\":\"api-key-secret-1\","
    "\"ttl\":3600}";

// One client connection to a test server, with everything its callbacks saw.
class Client {
public:
    Client(const TestIngestionServer& server, const boost::filesystem::path& certificateFolder,
           ConnectionOptions options = {}) {
        options._host = server.Address();
        options._port = server.Port();
        options._ssl = server.Tls();
        connection = std::make_unique<CurlConnection>(
            options, [] { return std::wstring(L"SupportBundleImporter"); },
            [this](CurlConnection::State state) { states.push_back(state); },
            [this](int64_t id, int32_t sent, int32_t kept) {
                settled.push_back(std::to_string(id) + "/" + std::to_string(sent) + "/" + std::to_string(kept));
            },
            PathToWString(certificateFolder),
            [this](const CertX509& certificate, const std::string& reason) {
                reasons.push_back(reason);
                promptedWith.push_back(certificate.ToText(false));
                return answer;
            });
        // The answer decides every case here, never a deadline, however slowly a loaded machine
        // moves a request along (such as the 16 MiB one): the deadline clock stands still.
        connection->SetRequestTimeouts({5000, 1000, 100, [] { return int64_t{0}; }});
    }

    bool Connect() {
        connection->Connect(text, status);
        return connection->GetState() == CurlConnection::ReadyToSend;
    }

    bool Ingest(int64_t lastId = 42, int32_t count = 2, const std::string& body = kBatch) {
        return connection->Ingest(lastId, count, body, retryAfterMs, status, text, dropped);
    }

    std::vector<CurlConnection::State> states;
    std::vector<std::string> settled;
    std::vector<std::string> reasons;
    std::vector<std::string> promptedWith;
    bool answer = false;
    std::string text;
    int32_t status = -1;
    int32_t retryAfterMs = -1;
    bool dropped = false;
    // Last, so that its destructor's state change still finds the records above.
    std::unique_ptr<CurlConnection> connection;
};

class CurlConnectionServerTest : public ::testing::Test {
protected:
    TempTree tree;
    boost::filesystem::path certificates = tree / "cert";
};

TEST_F(CurlConnectionServerTest, RequestBytesOfALoginAndASignedIngest) {
    Options serverOptions;
    serverOptions.credentials = {{"alice", "s3cret"}};
    TestIngestionServer server(serverOptions);
    server.Script(Endpoint::Login, Answer::Body(200, kLoginAnswer));
    ConnectionOptions options;
    options._authenticate = true;
    options._username = "alice";
    options._password = "s3cret";
    Client client(server, certificates, options);

    ASSERT_TRUE(client.Connect()) << client.text;
    EXPECT_EQ(client.status, 200);
    ASSERT_TRUE(client.Ingest());
    EXPECT_THAT(client.settled, ElementsAre("42/2/2"));

    const std::vector<ReceivedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string userAgent = "orv-agent-" + GetVersionString() + " Beta";
    const ReceivedRequest& login = requests[0];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.target, "/api/v1/sessions");
    EXPECT_EQ(login.version, 11u);
    EXPECT_EQ(login.body, "{\"username\":\"alice\",\"password\":\"s3cret\",\"provider\":\"LocalOrActiveDirectory\"}");
    EXPECT_EQ(login.bodyError, "");
    EXPECT_NE(login.wireBody, login.body);
    EXPECT_EQ(login.signature, SignatureCheck::Unsigned);
    // Every POST carries these first, in this order; the body's length comes last.
    const std::vector<Header> postHeaders = {
        {"Host", "127.0.0.1:" + std::to_string(server.Port())},
        {"Connection", "keep-alive"},
        {"Accept", "application/json"},
        {"User-Agent", userAgent},
        {"Content-Type", "application/json; charset=utf-8"},
        {"Content-Encoding", "gzip"},
    };
    std::vector<Header> expected = postHeaders;
    expected.push_back({"Content-Length", std::to_string(login.wireBody.size())});
    EXPECT_THAT(login.headers, ElementsAreArray(expected));

    const ReceivedRequest& ingest = requests[1];
    EXPECT_EQ(ingest.method, "POST");
    EXPECT_EQ(ingest.target, kIngestTarget);
    EXPECT_EQ(ingest.body, kBatch);
    EXPECT_EQ(ingest.signature, SignatureCheck::Valid);
    ASSERT_NE(ingest.Find("X-orv-timestamp"), nullptr);
    const std::string timestamp = *ingest.Find("X-orv-timestamp");
    EXPECT_EQ(timestamp.size(), 10u);
    EXPECT_NEAR(std::stoll(timestamp), static_cast<long long>(std::time(nullptr)), 5);
    expected = postHeaders;
    expected.insert(expected.end(), {{"X-orv-session-id", "session-secret-1"},
                                     {"X-orv-hmac", ingest.expectedSignature},
                                     {"X-orv-timestamp", timestamp},
                                     {"Content-Length", std::to_string(ingest.wireBody.size())}});
    EXPECT_THAT(ingest.headers, ElementsAreArray(expected));
    // One connection carried both requests.
    EXPECT_EQ(login.connection, ingest.connection);
    EXPECT_EQ(server.GetTotals().connections, 1u);
}

TEST_F(CurlConnectionServerTest, EveryIngestAnswerIsClassified) {
    using State = CurlConnection::State;
    const std::string tooLarge(17u * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        Answer answer;
        bool accepted;
        int32_t status;
        std::vector<std::string> settled;
        bool dropped;
        int32_t retryAfterMs;
        State state;
        const char* logged;  // a record the answer must leave, or nullptr
    };
    const Case cases[] = {
        {"ok, all ingested",
         Answer::Body(200, "{\"status\":\"ok\"}"),
         true,
         200,
         {"42/2/2"},
         false,
         0,
         State::ReadyToSend,
         nullptr},
        {"ok, some ingested", Answer::Ingested(1), true, 200, {"42/2/1"}, false, 0, State::ReadyToSend, nullptr},
        {"ok, more ingested than sent",
         Answer::Ingested(9),
         true,
         200,
         {"42/2/2"},
         false,
         0,
         State::ReadyToSend,
         nullptr},
        {"ok, negative ingested",
         Answer::Body(200, "{\"status\":\"ok\",\"ingested\":-3}"),
         true,
         200,
         {"42/2/0"},
         false,
         0,
         State::ReadyToSend,
         nullptr},
        {"ok, ingested not an integer",
         Answer::Body(200, "{\"status\":\"ok\",\"ingested\":\"1\"}"),
         true,
         200,
         {"42/2/2"},
         false,
         0,
         State::ReadyToSend,
         nullptr},
        {"another status",
         Answer::Body(200, "{\"status\":\"error\",\"message\":\"bad\\nthing\"}"),
         false,
         200,
         {},
         false,
         0,
         State::ReadyToSend,
         "Ingest error status: error Message:bad\\nthing"},
        {"empty 200",
         Answer::Body(200, ""),
         false,
         200,
         {},
         false,
         0,
         State::ReadyToSend,
         "Ingest empty response received"},
        {"200 that is not JSON",
         Answer::Body(200, "oops\r\nmore"),
         false,
         200,
         {},
         false,
         0,
         State::ReadyToSend,
         "Ingest received unexpected response: oops\\r\\nmore"},
        {"200 that is JSON but no object",
         Answer::Body(200, "2"),
         false,
         200,
         {},
         false,
         0,
         State::ReadyToSend,
         "Ingest error status:  Message:"},
        {"200 with an array holding ok",
         Answer::Body(200, "[{\"status\":\"ok\"}]"),
         false,
         200,
         {},
         false,
         0,
         State::ReadyToSend,
         "Ingest error status:  Message:"},
        {"400",
         Answer::Body(400, "no\nway"),
         false,
         400,
         {"42/2/0"},
         true,
         0,
         State::ReadyToSend,
         "Ingest response code: 400 BAD REQUEST. no\\nway. Dropping events."},
        {"401", Answer::Status(401), false, 401, {}, false, 0, State::Disconnected, "Unexpected response code: 401"},
        {"403", Answer::Status(403), false, 403, {}, false, 0, State::Disconnected, "Unexpected response code: 403"},
        {"404", Answer::Status(404), false, 404, {}, false, 0, State::Disconnected, "Unexpected response code: 404"},
        {"413",
         Answer::Status(413),
         false,
         413,
         {},
         false,
         0,
         State::ReadyToSend,
         "Ingest response code: 413 REQUEST ENTITY TOO LARGE."},
        {"500", Answer::Status(500), false, 500, {}, false, 0, State::Disconnected, "Unexpected response code: 500"},
        {"502", Answer::Status(502), false, 502, {}, false, 0, State::Disconnected, "Unexpected response code: 502"},
        {"302", Answer::Status(302), false, 302, {}, false, 0, State::Disconnected, "Unexpected response code: 302"},
        {"503 with Retry-After",
         Answer::Status(503).With("Retry-After", "5"),
         false,
         503,
         {},
         false,
         5000,
         State::ReadyToSend,
         "Ingest response code: 503 SERVICE_UNAVAILABLE"},
        {"503 without Retry-After", Answer::Status(503), false, 503, {}, false, 30000, State::ReadyToSend, nullptr},
        {"503 with a date",
         Answer::Status(503).With("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"),
         false,
         503,
         {},
         false,
         30000,
         State::ReadyToSend,
         nullptr},
        {"503 with a huge delay",
         Answer::Status(503).With("Retry-After", "999999999999"),
         false,
         503,
         {},
         false,
         86400000,
         State::ReadyToSend,
         nullptr},
        {"closed without answer",
         Answer::CloseWithoutAnswer(),
         false,
         0,
         {},
         false,
         0,
         State::ReadyToSend,
         "CurlConnection::Ingest: empty response - Server returned nothing (no headers, no data)"},
        {"reset",
         Answer::ResetConnection(),
         false,
         0,
         {},
         false,
         0,
         State::Disconnected,
         "CurlConnection::Ingest transport error: "},
        {"answer above 16 MiB",
         Answer::Body(200, tooLarge),
         false,
         0,
         {},
         false,
         0,
         State::Disconnected,
         "CurlConnection::Ingest transport error: The server's answer is larger than 16 MiB."},
    };
    TestIngestionServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Script(Endpoint::Ingest, c.answer);
        Client client(server, certificates);
        ASSERT_TRUE(client.Connect());
        LogCapture log(1);  // no suppression of the repeated records
        EXPECT_EQ(client.Ingest(), c.accepted);
        EXPECT_EQ(client.status, c.status);
        EXPECT_EQ(client.settled, c.settled);
        EXPECT_EQ(client.dropped, c.dropped);
        EXPECT_EQ(client.retryAfterMs, c.retryAfterMs);
        EXPECT_EQ(client.connection->GetState(), c.state);
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << ::testing::PrintToString(log.Messages());
        }
    }
}

TEST_F(CurlConnectionServerTest, TheFourthUnusableAnswerInARowDropsTheBatch) {
    TestIngestionServer server;
    Client client(server, certificates);
    ASSERT_TRUE(client.Connect());
    // A good answer in between starts the count again.
    server.Script(Endpoint::Ingest, Answer::Body(200, ""));
    server.Script(Endpoint::Ingest, Answer::Ingested(2));
    for (int i = 0; i < 4; ++i) server.Script(Endpoint::Ingest, Answer::Body(200, ""));
    EXPECT_FALSE(client.Ingest(1));
    EXPECT_TRUE(client.Ingest(2));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(client.Ingest(3));
        EXPECT_FALSE(client.dropped);
        EXPECT_EQ(client.connection->GetState(), CurlConnection::ReadyToSend);
    }
    EXPECT_FALSE(client.Ingest(3));
    EXPECT_TRUE(client.dropped);
    EXPECT_THAT(client.settled, ElementsAre("2/2/2", "3/2/0"));
    EXPECT_EQ(client.connection->GetState(), CurlConnection::Disconnected);
}

TEST_F(CurlConnectionServerTest, LoginAnswers) {
    struct Case {
        const char* name;
        Answer answer;
        bool connected;
        int32_t status;
        std::string text;
    };
    const Case cases[] = {
        {"session", Answer::Body(200, kLoginAnswer), true, 200, ""},
        {"no API key", Answer::Body(200, "{\"userId\":\"u\",\"sessionId\":\"s\",\"ttl\":1}"), true, 200, ""},
        {"ttl as text", Answer::Body(200, "{\"userId\":\"u\",\"sessionId\":\"s\",\"ttl\":\"1\"}"), false, 200,
         "Authentication response does not contain \"ttl\" as 64 bit int."},
        {"no ttl", Answer::Body(200, "{\"userId\":\"u\",\"sessionId\":\"s\"}"), false, 200,
         "Authentication response does not contain \"ttl\"."},
        {"no user id", Answer::Body(200, "{\"sessionId\":\"s\",\"ttl\":1}"), false, 200,
         "Authentication response does not contain \"userId\"."},
        {"user id a number", Answer::Body(200, "{\"userId\":1,\"sessionId\":\"s\",\"ttl\":1}"), false, 200,
         "Authentication response does not contain \"userId\" as string."},
        {"no session id", Answer::Body(200, "{\"userId\":\"u\",\"ttl\":1}"), false, 200,
         "Authentication response does not contain \"sessionId\"."},
        {"session id a number", Answer::Body(200, "{\"userId\":\"u\",\"sessionId\":2,\"ttl\":1}"), false, 200,
         "Authentication response does not contain \"sessionId\" as string."},
        {"API key a number", Answer::Body(200, "{\"userId\":\"u\",\"sessionId\":\"s\",\"apiKey\":3,\"ttl\":1}"), false,
         200, "Authentication response does not contain \"apiKey\" as string."},
        {"not JSON", Answer::Body(200, "<html>"), false, 200, "Error when parsing server response: Invalid value."},
        {"empty 200", Answer::Body(200, ""), false, 200, "Error when parsing server response: The document is empty."},
        {"a number", Answer::Body(200, "2"), false, 200, "Authentication response does not contain \"userId\"."},
        {"a JSON text", Answer::Body(200, "\"userId\""), false, 200,
         "Authentication response does not contain \"userId\"."},
        {"null", Answer::Body(200, "null"), false, 200, "Authentication response does not contain \"userId\"."},
        {"an array holding a session", Answer::Body(200, std::string("[") + kLoginAnswer + "]"), false, 200,
         "Authentication response does not contain \"userId\"."},
        {"401 with a message", Answer::Body(401, "{\"errorMessage\":\"Wrong password\"}"), false, 401,
         "Wrong password"},
        {"401 with a message holding a zero byte", Answer::Body(401, "{\"errorMessage\":\"Wrong\\u0000password\"}"),
         false, 401, std::string("Wrong\0password", 14)},
        {"401 with text", Answer::Body(401, "denied"), false, 401, "denied"},
        {"401 with a JSON text", Answer::Body(401, "\"Invalid credentials\""), false, 401, "\"Invalid credentials\""},
        {"401 with a message that is no text", Answer::Body(401, "{\"errorMessage\":7}"), false, 401,
         "{\"errorMessage\":7}"},
        {"401 with a message inside an array", Answer::Body(401, "[{\"errorMessage\":\"x\"}]"), false, 401,
         "[{\"errorMessage\":\"x\"}]"},
        {"404", Answer::Body(404, "gone"), false, 404, "gone"},
        {"500", Answer::Status(500), false, 500, ""},
        {"empty reply", Answer::CloseWithoutAnswer(), false, 0, "Server returned nothing (no headers, no data)"},
    };
    TestIngestionServer server;
    ConnectionOptions options;
    options._authenticate = true;
    options._username = "alice";
    options._password = "pw";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Script(Endpoint::Login, c.answer);
        Client client(server, certificates, options);
        LogCapture log;
        EXPECT_EQ(client.Connect(), c.connected);
        EXPECT_EQ(client.status, c.status);
        EXPECT_EQ(client.text, c.text);
        if (!c.connected) {
            EXPECT_EQ(client.connection->GetState(), CurlConnection::Disconnected);
        }
        if (c.status != 200 && c.status != 0) {
            EXPECT_TRUE(log.Contains("Unexpected connect response code: " + std::to_string(c.status) + " " + c.text));
        }
    }
}

// Answers nested deeper than any thread's stack could follow one level per call are read like
// any other, without recursion.
TEST_F(CurlConnectionServerTest, DeeplyNestedAnswersAreReadLikeAnyOther) {
    const std::size_t deep = 1000000;
    const std::string unclosed(deep, '[');
    const std::string nested = unclosed + std::string(deep, ']');
    struct Case {
        const char* name;
        Endpoint endpoint;
        std::string body;
        int32_t status;
        std::string text;    // the out-text
        std::string logged;  // a record the answer must leave
    };
    const Case cases[] = {
        {"login, unclosed", Endpoint::Login, unclosed, 200, "Error when parsing server response: Invalid value.",
         "Connect error: Error when parsing server response: Invalid value."},
        {"login, closed", Endpoint::Login, nested, 200, "Authentication response does not contain \"userId\".",
         "Connect error: Authentication response does not contain \"userId\"."},
        {"refused login", Endpoint::Login, unclosed, 401, std::string(256, '['),
         "Unexpected connect response code: 401 " + std::string(256, '[')},
        {"ingest, unclosed", Endpoint::Ingest, unclosed, 200, std::string(256, '['),
         "Ingest received unexpected response: " + unclosed},
        {"ingest, closed", Endpoint::Ingest, nested, 200, std::string(256, '['), "Ingest error status:  Message:"},
    };
    TestIngestionServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Script(c.endpoint, Answer::Body(c.status, c.body));
        ConnectionOptions options;
        options._authenticate = c.endpoint == Endpoint::Login;
        Client client(server, certificates, options);
        // A sanitized build on a busy machine may take a while over such texts.
        client.connection->SetRequestTimeouts(RequestTimeouts{});
        LogCapture log(1);
        const bool connected = client.Connect();
        if (c.endpoint == Endpoint::Login) {
            EXPECT_FALSE(connected);
            EXPECT_EQ(client.connection->GetState(), CurlConnection::Disconnected);
        } else {
            ASSERT_TRUE(connected) << client.text;
            EXPECT_FALSE(client.Ingest());
            EXPECT_FALSE(client.dropped);
            EXPECT_TRUE(client.settled.empty());
            EXPECT_EQ(client.connection->GetState(), CurlConnection::ReadyToSend);
        }
        EXPECT_EQ(client.status, c.status);
        EXPECT_EQ(client.text, c.text);
        EXPECT_TRUE(log.Contains(c.logged));
    }
}

TEST_F(CurlConnectionServerTest, ALaterLoginWithoutApiKeyKeepsTheEarlierKey) {
    TestIngestionServer server;
    server.Script(Endpoint::Login, Answer::Body(200, kLoginAnswer));
    server.Script(Endpoint::Login, Answer::Body(200, "{\"userId\":\"u\",\"sessionId\":\"second\",\"ttl\":1}"));
    ConnectionOptions options;
    options._authenticate = true;
    Client client(server, certificates, options);
    ASSERT_TRUE(client.Connect());
    client.connection->Disconnect();
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.Ingest());
    const ReceivedRequest ingest = server.Requests().back();
    EXPECT_EQ(*ingest.Find("X-orv-session-id"), "second");
    EXPECT_EQ(ingest.signature, SignatureCheck::Valid);
}

TEST_F(CurlConnectionServerTest, UnsignedWithoutAuthentication) {
    TestIngestionServer server;
    server.Script(Endpoint::Ingest, Answer::Body(200, "{\"status\":\"ok\"}"));
    Client client(server, certificates);
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(client.status, 0);
    ASSERT_TRUE(client.Ingest(5, 1, ""));
    const std::vector<ReceivedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].signature, SignatureCheck::Unsigned);
    // An empty body is sent empty, with the same headers.
    EXPECT_EQ(requests[0].wireBody, "");
    EXPECT_NE(requests[0].Find("Content-Encoding"), nullptr);
}

TEST_F(CurlConnectionServerTest, DeprecationMarkerAndWarning) {
    TestIngestionServer server;
    server.SetAnswerHeaders({{"Tenvar-ORV-API-Status", "DePrecated"}, {"Warning", "299 - \"Use v2\""}});
    Client client(server, certificates);
    ASSERT_TRUE(client.Connect());
    EXPECT_FALSE(client.connection->IsDeprecated());
    LogCapture log(1);
    ASSERT_TRUE(client.Ingest());
    EXPECT_TRUE(client.connection->IsDeprecated());
    EXPECT_EQ(client.connection->GetDeprecationWarning(), "299 - \"Use v2\"");
    EXPECT_TRUE(log.Contains("Deprecated API call: POST http://127.0.0.1:" + std::to_string(server.Port()) +
                             kIngestTarget + " ; Warning: 299 - \"Use v2\""));
}

TEST_F(CurlConnectionServerTest, AnIPv6Server) {
    Options serverOptions;
    serverOptions.address = "::1";
    TestIngestionServer server(serverOptions);
    Client client(server, certificates);
    EXPECT_EQ(client.connection->GetBaseUrl(), "http://[::1]:" + std::to_string(server.Port()));
    ASSERT_TRUE(client.Connect());
    EXPECT_TRUE(client.Ingest());
}

TEST_F(CurlConnectionServerTest, AHeldAnswerTimesOut) {
    TestIngestionServer server;
    auto gate = std::make_shared<Gate>();
    server.Script(Endpoint::Ingest, Answer::Ingested(2).HeldBy(gate));
    Client client(server, certificates);
    ASSERT_TRUE(client.Connect());
    client.connection->SetRequestTimeouts({300, 100, 50});
    LogCapture log;
    EXPECT_FALSE(client.Ingest());
    EXPECT_EQ(client.text, "Timeout period expired.");
    EXPECT_TRUE(log.Contains("CurlConnection::Ingest transport error: Timeout period expired."));
    EXPECT_EQ(client.connection->GetState(), CurlConnection::Disconnected);
    gate->Release();
}

TEST_F(CurlConnectionServerTest, AnAbortFromAnotherThreadEndsTheTransfer) {
    TestIngestionServer server;
    auto gate = std::make_shared<Gate>();
    server.Script(Endpoint::Ingest, Answer::Ingested(2).HeldBy(gate));
    CurlData data("User-Agent: test");
    data.SetMethod(HTTP_POST);
    boost::thread aborter([&] {
        gate->WaitHeld(1, kWait);
        data.Abort();
    });
    CurlResponse response;
    try {
        data.PerformRequest(server.BaseUrl() + kIngestTarget, "x", &response, false);
        ADD_FAILURE() << "the transfer was not aborted";
    } catch (const CurlException& e) {
        EXPECT_STREQ(e.what(), "Operation has been aborted.");
        EXPECT_EQ(e.IsTransport(), 0);
    }
    aborter.join();
    gate->Release();
    EXPECT_EQ(data.GetEasyHandle(), nullptr);

    // How the connection reports such an end: not as a transport error.
    Client client(server, certificates);
    ASSERT_TRUE(client.Connect());
    LogCapture log;
    client.connection->ReportRequestException("CurlConnection::Ingest",
                                              CurlException("Operation has been aborted.", 0, 0));
    EXPECT_THAT(log.Messages(), ElementsAre("CurlConnection::Ingest: Operation has been aborted."));
    EXPECT_EQ(log.Records()[0].severity, Logger::Trace);
    EXPECT_EQ(client.connection->GetState(), CurlConnection::Disconnected);
}

}  // namespace
