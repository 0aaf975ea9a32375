#include "tools/testserver/TestIngestionServer.h"

#include "common/json/RapidJson.h"
#include "tests/cfapi/CurlTestClient.h"
#include "tests/support/ArchiveBuilders.h"
#include "tools/testserver/IngestionChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <vector>

namespace TestServer {
void PrintTo(const Header& header, std::ostream* out) { *out << header.name << ": " << header.value; }
}  // namespace TestServer

namespace {

using namespace TestServer;
using testarchive::Gzip;
using testing::ElementsAre;

constexpr auto kWait = std::chrono::seconds(10);
const std::string kIngestPath = "/api/v1/messages/ingest/SupportBundleImporter";
const std::string kLoginPath = "/api/v1/sessions";

std::string LoginJson(const std::string& user, const std::string& password,
                      const std::string& provider = "LocalOrActiveDirectory") {
    return "{\"username\":\"" + user + "\",\"password\":\"" + password + "\",\"provider\":\"" + provider + "\"}";
}

struct Session {
    std::string sessionId;
    std::string apiKey;
};

Session ReadSession(const std::string& answer) {
    JsonDocument document;
    document.Parse(answer);
    if (document.HasParseError() || !document.IsObject()) return {};
    Session session;
    if (document.HasMember("sessionId") && document["sessionId"].IsString())
        session.sessionId = document["sessionId"].GetString();
    if (document.HasMember("apiKey") && document["apiKey"].IsString()) session.apiKey = document["apiKey"].GetString();
    return session;
}

std::vector<std::string> SignatureHeaders(const std::string& sessionId, const std::string& signature,
                                          const std::string& timestamp) {
    return {"Content-Encoding: gzip", "X-orv-session-id: " + sessionId, "X-orv-hmac: " + signature,
            "X-orv-timestamp: " + timestamp};
}

Options WithCredentials() {
    Options options;
    options.credentials = {{"alice", "s3cret"}, {"bob", ""}};
    return options;
}

TEST(TestIngestionServerTest, LoginAnswersByTheCredentialTable) {
    TestIngestionServer server(WithCredentials());
    CurlTestClient client(server.BaseUrl());
    const struct {
        const char* name;
        std::string wire;
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {"known user", Gzip(LoginJson("alice", "s3cret")), {"Content-Encoding: gzip"}, 200},
        {"empty password", Gzip(LoginJson("bob", "")), {"Content-Encoding: gzip"}, 200},
        {"wrong password", Gzip(LoginJson("alice", "S3cret")), {"Content-Encoding: gzip"}, 401},
        {"unknown user", Gzip(LoginJson("carol", "s3cret")), {"Content-Encoding: gzip"}, 401},
        {"other provider", Gzip(LoginJson("alice", "s3cret", "Local")), {"Content-Encoding: gzip"}, 401},
        {"not gzip", LoginJson("alice", "s3cret"), {}, 400},
        {"gzip not said", Gzip(LoginJson("alice", "s3cret")), {}, 400},
        {"damaged gzip", Gzip(LoginJson("alice", "s3cret")).substr(0, 20), {"Content-Encoding: gzip"}, 400},
        {"not JSON", Gzip("alice:s3cret"), {"Content-Encoding: gzip"}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CurlReply reply = client.Post(kLoginPath, c.wire, c.headers);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        JsonDocument answer;
        answer.Parse(reply.body);
        if (c.status == 200) {
            ASSERT_TRUE(answer.IsObject()) << reply.body;
            EXPECT_TRUE(answer["userId"].IsString());
            EXPECT_TRUE(answer["sessionId"].IsString());
            EXPECT_TRUE(answer["apiKey"].IsString());
            EXPECT_TRUE(answer["ttl"].IsInt64());
            EXPECT_EQ(*reply.Find("Content-Type"), "application/json");
        } else if (c.status == 401) {
            EXPECT_EQ(reply.body, "{\"errorMessage\":\"Invalid user name or password.\"}");
        } else {
            EXPECT_EQ(reply.body, "");
        }
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].endpoint, Endpoint::Login);
    EXPECT_EQ(requests[0].username, "alice");
    EXPECT_EQ(requests[0].password, "s3cret");
    EXPECT_EQ(requests[0].provider, "LocalOrActiveDirectory");
    EXPECT_EQ(requests[0].body, LoginJson("alice", "s3cret"));
    EXPECT_EQ(requests[5].bodyError, "the body is not gzip-compressed");
    EXPECT_EQ(requests[7].bodyError, "the gzip data ends early");
    // Two logins gave two different sessions.
    EXPECT_NE(ReadSession(client.Post(kLoginPath, cases[0].wire).body).sessionId,
              ReadSession(client.Post(kLoginPath, cases[0].wire).body).sessionId);
}

TEST(TestIngestionServerTest, IngestIsCheckedAgainstTheSignatureOfItsSession) {
    TestIngestionServer server(WithCredentials());
    CurlTestClient client(server.BaseUrl());
    const Session session = ReadSession(client.Post(kLoginPath, Gzip(LoginJson("alice", "s3cret"))).body);
    ASSERT_FALSE(session.apiKey.empty());

    const std::string body = "{\"messages\":[{\"text\":\"one\"},{\"text\":\"two\"}]}";
    const std::string timestamp = std::to_string(std::time(nullptr));
    // The signature is computed here with OpenSSL's command-line tool.
    const std::string signature = [&] {
        const std::string text = "POST" + kIngestPath + timestamp + body;
        const std::string command =
            "printf '%s' '" + text + "' | openssl dgst -sha1 -hmac '" + session.apiKey + "' -binary | base64 -w0";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output(256, '\0');
        output.resize(fread(output.data(), 1, output.size(), pipe));
        pclose(pipe);
        return output;
    }();
    ASSERT_EQ(signature.size(), 28u);

    const struct {
        const char* name;
        std::string path;
        std::string wire;
        std::vector<std::string> headers;
        long status;
        SignatureCheck check;
    } cases[] = {
        {"signed", kIngestPath, Gzip(body), SignatureHeaders(session.sessionId, signature, timestamp), 200,
         SignatureCheck::Valid},
        {"unsigned", kIngestPath, Gzip(body), {"Content-Encoding: gzip"}, 401, SignatureCheck::Unsigned},
        {"other body", kIngestPath, Gzip(body + " "), SignatureHeaders(session.sessionId, signature, timestamp), 401,
         SignatureCheck::Mismatch},
        {"other time", kIngestPath, Gzip(body), SignatureHeaders(session.sessionId, signature, timestamp + "0"), 401,
         SignatureCheck::Mismatch},
        {"other agent", kIngestPath + "X", Gzip(body), SignatureHeaders(session.sessionId, signature, timestamp), 401,
         SignatureCheck::Mismatch},
        {"unknown session", kIngestPath, Gzip(body), SignatureHeaders("nobody", signature, timestamp), 401,
         SignatureCheck::UnknownSession},
        {"no timestamp",
         kIngestPath,
         Gzip(body),
         {"Content-Encoding: gzip", "X-orv-session-id: " + session.sessionId, "X-orv-hmac: " + signature},
         401,
         SignatureCheck::Incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CurlReply reply = client.Post(c.path, c.wire, c.headers);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        const ReceivedRequest request = server.Requests().back();
        EXPECT_EQ(request.signature, c.check);
        if (c.status == 200) {
            EXPECT_EQ(reply.body, "{\"status\":\"ok\",\"ingested\":2}");
        }
    }
    EXPECT_EQ(server.Requests()[1].expectedSignature, signature);

    // Sessions are forgotten as a server restart would.
    server.ForgetSessions();
    EXPECT_EQ(client.Post(kIngestPath, cases[0].wire, cases[0].headers).status, 401);
    EXPECT_EQ(server.Requests().back().signature, SignatureCheck::UnknownSession);
}

TEST(TestIngestionServerTest, LoginAnswerWithoutApiKeyKeepsTheLastKey) {
    TestIngestionServer server(WithCredentials());
    server.Script(Endpoint::Login,
                  Answer::Body(200, "{\"userId\":\"u\",\"sessionId\":\"first\",\"ttl\":1,\"apiKey\":\"k1\"}"));
    server.Script(Endpoint::Login, Answer::Body(200, "{\"userId\":\"u\",\"sessionId\":\"second\",\"ttl\":1}"));
    server.AddSession("own", "");
    CurlTestClient client(server.BaseUrl());
    client.Post(kLoginPath, Gzip(LoginJson("x", "y")));
    client.Post(kLoginPath, Gzip(LoginJson("x", "y")));
    const std::string body = "{\"messages\":[{}]}";
    const struct {
        const char* session;
        std::string key;
    } cases[] = {{"first", "k1"}, {"second", "k1"}, {"own", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        const std::string signature = HmacSha1Base64(c.key, "POST" + kIngestPath + "1" + body);
        EXPECT_EQ(client.Post(kIngestPath, Gzip(body), SignatureHeaders(c.session, signature, "1")).status, 200);
    }
}

TEST(TestIngestionServerTest, IngestRecordsTheRequestAsItArrived) {
    TestIngestionServer server;
    CurlTestClient client(server.BaseUrl());
    const std::string body = "{\"timestampValidation\":false,\"messages\":[{\"text\":\"a, }\"},{\"n\":[1,2]}]}";
    const std::string wire = Gzip(body);
    const CurlReply reply = client.Post(kIngestPath, wire,
                                        {"Connection: keep-alive", "Accept: application/json", "User-Agent: agent 1",
                                         "Content-Type: application/json; charset=utf-8", "Content-Encoding: gzip"});
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"status\":\"ok\",\"ingested\":2}");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const ReceivedRequest& request = requests[0];
    EXPECT_EQ(request.endpoint, Endpoint::Ingest);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kIngestPath);
    EXPECT_EQ(request.version, 11u);
    const std::string port = std::to_string(server.Port());
    EXPECT_THAT(request.headers,
                ElementsAre(Header{"Host", "127.0.0.1:" + port}, Header{"Connection", "keep-alive"},
                            Header{"Accept", "application/json"}, Header{"User-Agent", "agent 1"},
                            Header{"Content-Type", "application/json; charset=utf-8"},
                            Header{"Content-Encoding", "gzip"}, Header{"Content-Length", std::to_string(wire.size())}));
    EXPECT_EQ(*request.Find("content-encoding"), "gzip");
    EXPECT_EQ(request.Find("Expect"), nullptr);
    EXPECT_EQ(request.wireBody, wire);
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.bodyError, "");
    EXPECT_THAT(request.events, ElementsAre("{\"text\":\"a, }\"}", "{\"n\":[1,2]}"));
    EXPECT_EQ(request.timestampValidation, false);
    EXPECT_EQ(request.signature, SignatureCheck::Unsigned);
    EXPECT_EQ(request.answeredStatus, 200);
    EXPECT_THAT(server.AcceptedEvents(), ElementsAre("{\"text\":\"a, }\"}", "{\"n\":[1,2]}"));
    const Totals totals = server.GetTotals();
    EXPECT_EQ(totals.requests, 1u);
    EXPECT_EQ(totals.acceptedBatches, 1u);
    EXPECT_EQ(totals.acceptedEvents, 2u);
    EXPECT_EQ(totals.wireBytes, wire.size());
    EXPECT_EQ(totals.bodyBytes, body.size());
}

TEST(TestIngestionServerTest, UsualAnswersOfTheIngestEndpoint) {
    Options options;
    options.maxBatchBytes = 40;
    TestIngestionServer server(options);
    CurlTestClient client(server.BaseUrl());
    const std::string fits = "{\"messages\":[{\"t\":\"0123456789abcdefg\"}]}";  // 40 bytes
    ASSERT_EQ(fits.size(), 40u);
    const struct {
        const char* name;
        std::string path;
        std::string wire;
        std::vector<std::string> headers;
        long status;
        std::string bodyError;
    } cases[] = {
        {"at the batch limit", kIngestPath, Gzip(fits), {"Content-Encoding: gzip"}, 200, ""},
        {"above the batch limit", kIngestPath, Gzip(fits + " "), {"Content-Encoding: gzip"}, 413, ""},
        {"empty body",
         kIngestPath,
         "",
         {"Content-Encoding: gzip"},
         400,
         "not JSON: The document is empty. at offset 0"},
        {"not gzip", kIngestPath, fits, {}, 400, "the body is not gzip-compressed"},
        {"other encoding", kIngestPath, Gzip(fits), {"Content-Encoding: br"}, 400, "unknown Content-Encoding br"},
        {"not a batch", kIngestPath, Gzip("[]"), {"Content-Encoding: gzip"}, 400, "the body is not a JSON object"},
        {"no agent id", "/api/v1/messages/ingest/", Gzip(fits), {"Content-Encoding: gzip"}, 404, ""},
        {"other path", "/api/v2/sessions", Gzip(fits), {"Content-Encoding: gzip"}, 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CurlReply reply = client.Post(c.path, c.wire, c.headers);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(server.Requests().back().bodyError, c.bodyError);
    }
    EXPECT_EQ(client.Get(kIngestPath).status, 404);
    EXPECT_EQ(server.GetTotals().acceptedBatches, 1u);
}

TEST(TestIngestionServerTest, ScriptedAnswersReachTheClientInOrder) {
    TestIngestionServer server;
    server.Script(Endpoint::Ingest, Answer::Ingested(3));
    server.Script(Endpoint::Ingest, Answer::Body(200, "{\"status\":\"error\",\"message\":\"disk full\"}"));
    server.Script(Endpoint::Ingest, Answer::Body(200, ""));
    server.Script(Endpoint::Ingest, Answer::Body(200, "<html>"));
    for (const int status : {400, 401, 403, 404, 413}) server.Script(Endpoint::Ingest, Answer::Status(status));
    server.Script(Endpoint::Ingest, Answer::Status(503).With("Retry-After", "5"));
    server.Script(Endpoint::Ingest, Answer::Status(503).With("Retry-After", "Fri, 31 Dec 1999 23:59:59 GMT"));
    server.Script(Endpoint::Ingest, Answer::Body(500, "oops"));
    server.Script(Endpoint::Ingest, Answer::Status(302).With("Location", "/elsewhere"));
    server.Script(Endpoint::Ingest,
                  Answer::Status(200).With("Tenvar-ORV-API-Status", "Deprecated").With("Warning", "299 - \"old\""));
    server.Script(Endpoint::Login, Answer::Body(401, "{\"errorMessage\":\"Account locked.\"}"));
    server.Script(Endpoint::Login, Answer::Status(404));

    CurlTestClient client(server.BaseUrl());
    const std::string wire = Gzip("{\"messages\":[{},{},{},{},{}]}");
    const struct {
        const char* name;
        long status;
        std::string body;
        const char* header;
        std::string value;
    } ingests[] = {
        {"ingested 3", 200, "{\"status\":\"ok\",\"ingested\":3}", nullptr, ""},
        {"error status", 200, "{\"status\":\"error\",\"message\":\"disk full\"}", nullptr, ""},
        {"empty 200", 200, "", nullptr, ""},
        {"not JSON", 200, "<html>", nullptr, ""},
        {"400", 400, "", nullptr, ""},
        {"401", 401, "", nullptr, ""},
        {"403", 403, "", nullptr, ""},
        {"404", 404, "", nullptr, ""},
        {"413", 413, "", nullptr, ""},
        {"503", 503, "", "Retry-After", "5"},
        {"503 with a date", 503, "", "Retry-After", "Fri, 31 Dec 1999 23:59:59 GMT"},
        {"500", 500, "oops", nullptr, ""},
        {"302", 302, "", "Location", "/elsewhere"},
        {"deprecated", 200, "{\"status\":\"ok\",\"ingested\":5}", "Warning", "299 - \"old\""},
        {"script used up", 200, "{\"status\":\"ok\",\"ingested\":5}", nullptr, ""},
    };
    for (const auto& c : ingests) {
        SCOPED_TRACE(c.name);
        const CurlReply reply = client.Post(kIngestPath, wire);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        if (c.header) {
            ASSERT_NE(reply.Find(c.header), nullptr);
            EXPECT_EQ(*reply.Find(c.header), c.value);
        }
        EXPECT_EQ(server.Requests().back().answeredStatus, c.status);
    }
    EXPECT_EQ(*client.Post(kIngestPath, wire).Find("Content-Length"), "28");

    const CurlReply locked = client.Post(kLoginPath, Gzip(LoginJson("a", "b")));
    EXPECT_EQ(locked.status, 401);
    EXPECT_EQ(locked.body, "{\"errorMessage\":\"Account locked.\"}");
    EXPECT_EQ(client.Post(kLoginPath, Gzip(LoginJson("a", "b"))).status, 404);
    EXPECT_EQ(client.Post(kLoginPath, Gzip(LoginJson("a", "b"))).status, 401);  // no credentials at all

    // Only the batches answered 200 "ok" count as accepted.
    EXPECT_EQ(server.GetTotals().acceptedBatches, 4u);
    EXPECT_EQ(server.GetTotals().acceptedEvents, 20u);
}

TEST(TestIngestionServerTest, AnswerHeadersGoOnEveryAnswer) {
    TestIngestionServer server(WithCredentials());
    server.SetAnswerHeaders({{"Tenvar-ORV-API-Status", "deprecated"}, {"Warning", "299 - \"Use v2\""}});
    CurlTestClient client(server.BaseUrl());
    for (const std::string& path : {kLoginPath, kIngestPath, std::string("/")}) {
        SCOPED_TRACE(path);
        const CurlReply reply = client.Post(path, Gzip("{}"));
        ASSERT_NE(reply.Find("tenvar-orv-api-status"), nullptr);
        EXPECT_EQ(*reply.Find("Tenvar-ORV-API-Status"), "deprecated");
        EXPECT_EQ(*reply.Find("Warning"), "299 - \"Use v2\"");
    }
    // A scripted header comes after the server's own, so a client that keeps the last sees it.
    server.Script(Endpoint::Ingest, Answer::Status(200).With("Warning", "second"));
    std::vector<std::string> warnings;
    for (const Header& header : client.Post(kIngestPath, Gzip("{}")).headers) {
        if (header.name == "Warning") warnings.push_back(header.value);
    }
    EXPECT_THAT(warnings, ElementsAre("299 - \"Use v2\"", "second"));
}

TEST(TestIngestionServerTest, ClosesAndResetsWithoutAnswering) {
    TestIngestionServer server;
    const std::string wire = Gzip("{\"messages\":[{}]}");
    const struct {
        const char* name;
        Answer answer;
        CURLcode code;
        Answer::Action action;
    } cases[] = {
        {"close", Answer::CloseWithoutAnswer(), CURLE_GOT_NOTHING, Answer::Action::Close},
        {"reset", Answer::ResetConnection(), CURLE_RECV_ERROR, Answer::Action::Reset},
        {"answer then close", Answer::Status(200).ThenClose(), CURLE_OK, Answer::Action::Respond},
    };
    std::uint64_t connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client each time: libcurl sends a request again by itself when a connection it
        // reused ends without an answer.
        CurlTestClient client(server.BaseUrl());
        server.Script(Endpoint::Ingest, c.answer);
        const CurlReply reply = client.Post(kIngestPath, wire);
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        const ReceivedRequest request = server.Requests().back();
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.answeredStatus, c.code == CURLE_OK ? 200 : 0);
        ++connections;
        ASSERT_TRUE(server.WaitUntil([&](const Totals& t) { return t.connectionsClosed == connections; }, kWait));
        // The next request needs, and gets, a new connection.
        EXPECT_EQ(client.Post(kIngestPath, wire).status, 200);
        ++connections;
    }
    EXPECT_EQ(server.GetTotals().connections, 6u);
    EXPECT_EQ(server.GetTotals().requests, 6u);
    EXPECT_EQ(server.GetTotals().acceptedBatches, 4u);
}

TEST(TestIngestionServerTest, KeepsConnectionsAliveUntilDropped) {
    TestIngestionServer server;
    CurlTestClient client(server.BaseUrl());
    const std::string wire = Gzip("{\"messages\":[{}]}");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Post(kIngestPath, wire).status, 200);
    EXPECT_EQ(server.GetTotals().connections, 1u);

    server.DropConnections();
    EXPECT_EQ(server.GetTotals().connectionsClosed, 1u);
    EXPECT_EQ(client.Post(kIngestPath, wire).status, 200);
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_TRUE(connections[0].closed);
    EXPECT_EQ(connections[0].requests, 3u);
    EXPECT_FALSE(connections[1].closed);
    EXPECT_EQ(connections[1].requests, 1u);
    EXPECT_EQ(server.Requests().back().connection, 2u);
}

TEST(TestIngestionServerTest, HeldAnswerGoesWhenTheGateOpens) {
    TestIngestionServer server;
    auto gate = std::make_shared<Gate>(std::chrono::seconds(10));
    server.Script(Endpoint::Ingest, Answer::Ingested(1).HeldBy(gate));
    const std::string wire = Gzip("{\"messages\":[{}]}");
    auto reply =
        std::async(std::launch::async, [&] { return CurlTestClient(server.BaseUrl()).Post(kIngestPath, wire); });

    ASSERT_TRUE(gate->WaitHeld(1, kWait));
    // The request is recorded while its answer waits.
    EXPECT_EQ(server.GetTotals().requests, 1u);
    EXPECT_EQ(server.GetTotals().answered, 0u);
    EXPECT_EQ(server.Requests()[0].answeredStatus, 0);
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    gate->Release();
    const CurlReply answer = reply.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"status\":\"ok\",\"ingested\":1}");
    ASSERT_TRUE(server.WaitForAnswers(1, kWait));
    EXPECT_EQ(server.Requests()[0].answeredStatus, 200);

    // A released gate holds nothing more.
    server.Script(Endpoint::Ingest, Answer::Status(200).HeldBy(gate));
    EXPECT_EQ(CurlTestClient(server.BaseUrl()).Post(kIngestPath, wire).status, 200);
    EXPECT_EQ(gate->Held(), 2u);
}

TEST(TestIngestionServerTest, GateNeverHoldsPastItsLimit) {
    TestIngestionServer server;
    auto gate = std::make_shared<Gate>(std::chrono::milliseconds(50));
    server.Script(Endpoint::Ingest, Answer::Status(503).HeldBy(gate));
    EXPECT_EQ(CurlTestClient(server.BaseUrl()).Post(kIngestPath, Gzip("{}")).status, 503);
    EXPECT_EQ(gate->Held(), 1u);
}

TEST(TestIngestionServerTest, HeldConnectionsWaitBeforeReading) {
    TestIngestionServer server;
    auto gate = std::make_shared<Gate>(std::chrono::seconds(10));
    server.HoldConnections(gate);
    const std::string wire = Gzip("{\"messages\":[{}]}");
    auto reply =
        std::async(std::launch::async, [&] { return CurlTestClient(server.BaseUrl()).Post(kIngestPath, wire); });
    ASSERT_TRUE(gate->WaitHeld(1, kWait));
    EXPECT_EQ(server.GetTotals().connections, 1u);
    EXPECT_EQ(server.GetTotals().requests, 0u);
    server.HoldConnections(nullptr);
    gate->Release();
    EXPECT_EQ(reply.get().status, 200);
}

TEST(TestIngestionServerTest, DroppingAHeldConnectionSettlesItsRequest) {
    TestIngestionServer server;
    auto gate = std::make_shared<Gate>(std::chrono::seconds(10));
    server.Script(Endpoint::Ingest, Answer::Status(200).HeldBy(gate));
    auto reply = std::async(std::launch::async, [&] {
        return CurlTestClient(server.BaseUrl()).Post(kIngestPath, Gzip("{\"messages\":[{}]}"));
    });
    ASSERT_TRUE(gate->WaitHeld(1, kWait));
    server.DropConnections();
    EXPECT_EQ(reply.get().code, CURLE_GOT_NOTHING);
    ASSERT_TRUE(server.WaitForAnswers(1, kWait));
    EXPECT_EQ(server.Requests()[0].answeredStatus, 0);
    EXPECT_EQ(server.GetTotals().acceptedBatches, 0u);
}

TEST(TestIngestionServerTest, ListensOnEitherLoopbackFamily) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        Options options;
        options.address = address;
        TestIngestionServer server(options);
        EXPECT_NE(server.Port(), 0);
        const std::string host = std::string(address) == "::1" ? "[::1]" : address;
        EXPECT_EQ(server.BaseUrl(), "http://" + host + ":" + std::to_string(server.Port()));
        EXPECT_EQ(CurlTestClient(server.BaseUrl()).Post(kIngestPath, Gzip("{\"messages\":[]}")).status, 200);
        EXPECT_EQ(server.Connections()[0].peer.rfind(host + ":", 0), 0u) << server.Connections()[0].peer;
    }
    for (const char* address : {"0.0.0.0", "::", "localhost", ""}) {
        SCOPED_TRACE(address);
        Options options;
        options.address = address;
        EXPECT_THROW(TestIngestionServer server(options), std::runtime_error);
    }
}

TEST(TestIngestionServerTest, CountingModeKeepsNoRequests) {
    Options options;
    options.keepRequests = false;
    std::vector<std::string> messages;
    options.onAcceptedMessage = [&](std::string_view message) { messages.emplace_back(message); };
    TestIngestionServer server(options);
    server.Script(Endpoint::Ingest, Answer::Status(503));
    CurlTestClient client(server.BaseUrl());
    const std::string wire = Gzip("{\"messages\":[{\"a\":1},{\"b\":2}]}");
    EXPECT_EQ(client.Post(kIngestPath, wire).status, 503);
    EXPECT_EQ(client.Post(kIngestPath, wire).status, 200);
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{}]")).status, 400);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(server.AcceptedEvents().empty());
    const Totals totals = server.GetTotals();
    EXPECT_EQ(totals.requests, 3u);
    EXPECT_EQ(totals.acceptedBatches, 1u);
    EXPECT_EQ(totals.acceptedEvents, 2u);
    EXPECT_EQ(totals.wireBytes, 2 * wire.size() + Gzip("{\"messages\":[{}]").size());
    // Read after the answers have gone: the callback runs on the server thread before that.
    EXPECT_THAT(messages, ElementsAre("{\"a\":1}", "{\"b\":2}"));
}

// The fast checks of long runs, and a bound on the messages given out: whole messages only, and
// none after the first that does not fit.
TEST(TestIngestionServerTest, FastCountingGivesMessagesUpToTheBound) {
    Options options;
    options.keepRequests = false;
    options.fastChecks = true;
    options.acceptedMessageBytes = 20;
    std::vector<std::string> messages;
    options.onAcceptedMessage = [&](std::string_view message) { messages.emplace_back(message); };
    TestIngestionServer server(options);
    CurlTestClient client(server.BaseUrl());
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{\"a\":1},{\"b\":2}]}")).status, 200);
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{\"c\":33},{}]}")).status, 200);
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{}]}")).status, 200);
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{}]")).status, 400);
    EXPECT_EQ(client.Post(kIngestPath, "\x1F\x8B not gzip", {"Content-Encoding: gzip"}).status, 400);
    const Totals totals = server.GetTotals();
    EXPECT_EQ(totals.acceptedBatches, 3u);
    EXPECT_EQ(totals.acceptedEvents, 5u);
    // 8 + 8 bytes given; {"c":33} needs 9 more of the 4 left.
    EXPECT_THAT(messages, ElementsAre("{\"a\":1}", "{\"b\":2}"));
}

// On one connection the fast checks decode each body over the one before: whatever came before,
// every answer and count must be the normal checks' own, and no byte of an earlier body counted.
TEST(TestIngestionServerTest, FastChecksAnswerAsTheNormalOnesOverOneConnection) {
    std::string large = "{\"messages\":[";
    for (int i = 0; i < 2000; ++i) large += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"t\":\"x\\u00e9\"}";
    large += "]}";
    const std::string two = "{\"messages\":[{},{}]}", tooBig = "{\"messages\":[{\"a\":1e400}]}",
                      one = "{\"messages\":[{}]}", surrogate = "{\"messages\":[{\"a\":\"\\ud800\"}]}";
    const struct {
        std::string wire;
        std::vector<std::string> headers;
    } posts[] = {
        {Gzip(large), {"Content-Encoding: gzip"}},
        {Gzip(two), {"Content-Encoding: gzip"}},
        {"", {"Content-Encoding: gzip"}},
        {Gzip(tooBig), {"Content-Encoding: gzip"}},
        {Gzip(large), {"Content-Encoding: gzip"}},
        {Gzip(one), {}},
        {Gzip(one), {"Content-Encoding: br"}},
        {Gzip(large).substr(0, 100), {"Content-Encoding: gzip"}},
        {Gzip(surrogate), {"Content-Encoding: gzip"}},
        {Gzip(one), {"Content-Encoding: gzip"}},
    };
    std::vector<std::pair<long, std::string>> answers[2];
    Totals totals[2];
    for (const bool fast : {false, true}) {
        Options options;
        options.keepRequests = false;
        options.fastChecks = fast;
        TestIngestionServer server(options);
        CurlTestClient client(server.BaseUrl());
        for (const auto& post : posts) {
            const CurlReply reply = client.Post(kIngestPath, post.wire, post.headers);
            answers[fast].emplace_back(reply.status, reply.body);
        }
        totals[fast] = server.GetTotals();
        EXPECT_EQ(totals[fast].connections, 1u);
    }
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(totals[1].acceptedEvents, 2u * 2000 + 2 + 1);
    EXPECT_EQ(totals[1].acceptedEvents, totals[0].acceptedEvents);
    EXPECT_EQ(totals[1].acceptedBatches, totals[0].acceptedBatches);
    EXPECT_EQ(totals[1].bodyBytes, 2 * large.size() + two.size() + tooBig.size() + surrogate.size() + one.size());
    EXPECT_EQ(totals[1].bodyBytes, totals[0].bodyBytes);
}

}  // namespace
