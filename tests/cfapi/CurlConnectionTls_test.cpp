// Certificate pinning through libcurl against the TLS test server: every decision is made in
// the handshake itself, so each row shows in whether that very connection works, in the
// prompt's reason, and in what the certificate store holds afterwards.
#include "common/cfapi/CurlConnection.h"

#include "common/utils/PathUtils.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tests/transport/PinningReasons.h"
#include "tools/testserver/TestIngestionServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace TestServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kBatch = "{\"messages\":[{\"text\":\"one\"}]}";

struct Identity {
    TestKey key;
    TestCertificate certificate;
    TlsIdentity Tls() const { return MakeTlsIdentity(certificate, key); }
};

class Client {
public:
    Client(const TestIngestionServer& server, const boost::filesystem::path& folder, ConnectionOptions options,
           bool answer) {
        options._host = server.Address();
        options._port = server.Port();
        options._ssl = true;
        this->answer = answer;
        connection = std::make_unique<CurlConnection>(
            options, [] { return std::wstring(L"SupportBundleImporter"); }, nullptr, nullptr, PathToWString(folder),
            [this](const CertX509& certificate, const std::string& reason) {
                EXPECT_TRUE(certificate.HasUsableKey());
                reasons.push_back(reason);
                return this->answer;
            });
        // Handshakes and answers decide every case here, never a deadline, however slowly a
        // loaded machine moves a request along: the deadline clock stands still.
        connection->SetRequestTimeouts({10000, 1000, 100, [] { return int64_t{0}; }});
    }

    bool Connect() {
        connection->Connect(text, status);
        return connection->GetState() == CurlConnection::ReadyToSend;
    }

    bool Ingest() {
        int32_t retry = 0;
        bool dropped = false;
        return connection->Ingest(1, 1, kBatch, retry, status, text, dropped);
    }

    std::vector<std::string> reasons;
    bool answer;
    std::string text;
    int32_t status = 0;
    std::unique_ptr<CurlConnection> connection;
};

class CurlConnectionTlsTest : public ::testing::Test {
protected:
    CurlConnectionTlsTest()
        : ca(TestCa::Create("Test Root One")),
          otherCa(TestCa::Create("Test Root Two")),
          strangerCa(TestCa::Create("Test Root Stranger")),
          selfKey(TestKey::Generate(KeyKind::EcP256)),
          otherSelfKey(TestKey::Generate(KeyKind::EcP256)),
          leafKey(TestKey::Generate(KeyKind::EcP256)),
          selfSigned{selfKey, SelfSign(selfKey, SelfSignedSpec())},
          selfSignedRenewed{selfKey, SelfSign(selfKey, SelfSignedSpec())},
          selfSignedOtherKey{otherSelfKey, SelfSign(otherSelfKey, SelfSignedSpec())},
          caSigned{leafKey, ca.Issue(leafKey)},
          caSignedRenewed{leafKey, ca.Issue(leafKey)},
          otherIssuer{leafKey, otherCa.Issue(leafKey)},
          untrusted{leafKey, strangerCa.Issue(leafKey)},
          expired{leafKey, ca.Issue(leafKey, ExpiredSpec())} {
        std::ofstream out((tree / "roots.pem").native(), std::ios::binary);
        out << ca.certificate.Pem() << otherCa.certificate.Pem();
        options._sslCaPath = PathToWString(tree / "roots.pem");
    }

    static Options ServerOptions(const Identity& identity, const std::string& address = "127.0.0.1") {
        Options options;
        options.address = address;
        options.tls = identity.Tls();
        return options;
    }

    boost::filesystem::path Folder() const { return tree / "cert"; }
    boost::filesystem::path StoredFile() const { return Folder() / "127.0.0.1.crt"; }

    TempTree tree;
    ConnectionOptions options;
    TestCa ca, otherCa, strangerCa;
    TestKey selfKey, otherSelfKey, leafKey;
    Identity selfSigned, selfSignedRenewed, selfSignedOtherKey, caSigned, caSignedRenewed, otherIssuer, untrusted,
        expired;
};

TEST_F(CurlConnectionTlsTest, PinningMatrix) {
    struct Case {
        const char* name;
        const Identity* first;   // accepted on first contact and stored
        const Identity* second;  // presented by the next connection
        bool answer;
        int32_t acceptMode;
        bool connects;
        const char* reason;  // nullptr: no prompt
    };
    const Case cases[] = {
        {"same self-signed certificate", &selfSigned, &selfSigned, false, 0, true, nullptr},
        {"new self-signed certificate, same key", &selfSigned, &selfSignedRenewed, false, 0, true, nullptr},
        {"new key, accepted", &selfSigned, &selfSignedOtherKey, true, 0, true, kReasonOtherKey},
        {"new key, refused", &selfSigned, &selfSignedOtherKey, false, 0, false, kReasonOtherKey},
        {"CA-signed then self-signed, accepted", &caSigned, &selfSigned, true, 0, true, kReasonBehindCa},
        {"CA-signed then self-signed, refused", &caSigned, &selfSigned, false, 0, false, kReasonBehindCa},
        {"issuer change, accepted", &caSigned, &otherIssuer, true, 0, true, kReasonIssuer},
        {"issuer change, refused", &caSigned, &otherIssuer, false, 0, false, kReasonIssuer},
        {"issuer change, any trusted", &caSigned, &otherIssuer, false, 1, true, nullptr},
        {"renewed by the same issuer", &caSigned, &caSignedRenewed, false, 0, true, nullptr},
        {"self-signed then CA-signed", &selfSigned, &caSigned, false, 0, true, nullptr},
        {"untrusted issuer", &caSigned, &untrusted, true, 0, false, nullptr},
        {"untrusted issuer, accept any", &caSigned, &untrusted, false, 2, true, nullptr},
        {"expired", &caSigned, &expired, true, 0, false, nullptr},
        {"expired, accept any", &caSigned, &expired, false, 2, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove_all(Folder());
        TestIngestionServer server(ServerOptions(*c.first));
        {
            Client first(server, Folder(), options, false);
            ASSERT_TRUE(first.Connect()) << first.text;
            ASSERT_TRUE(first.Ingest()) << first.text;
            EXPECT_THAT(first.reasons, IsEmpty());
        }
        ASSERT_EQ(TempTree::Read(StoredFile()), c.first->certificate.Pem());

        server.SetTlsIdentity(c.second->Tls());
        options._acceptMode = c.acceptMode;
        Client second(server, Folder(), options, c.answer);
        const bool connected = second.Connect() && second.Ingest();
        options._acceptMode = 0;
        EXPECT_EQ(connected, c.connects) << second.text;
        if (c.reason) {
            EXPECT_THAT(second.reasons, ElementsAre(c.reason));
        } else {
            EXPECT_THAT(second.reasons, IsEmpty());
        }
        EXPECT_EQ(TempTree::Read(StoredFile()), (c.connects ? c.second : c.first)->certificate.Pem());
    }
}

TEST_F(CurlConnectionTlsTest, EveryKeyTypeIsPinned) {
    for (KeyKind kind : {KeyKind::Ed25519, KeyKind::Ed448, KeyKind::RsaPss, KeyKind::Rsa, KeyKind::EcP256}) {
        SCOPED_TRACE(static_cast<int>(kind));
        boost::filesystem::remove_all(Folder());
        const TestKey key = TestKey::Generate(kind);
        const TestKey otherKey = TestKey::Generate(kind);
        TestIngestionServer server(ServerOptions(Identity{key, SelfSign(key, SelfSignedSpec())}));
        {
            Client first(server, Folder(), options, false);
            ASSERT_TRUE(first.Connect() && first.Ingest()) << first.text;
        }
        server.SetTlsIdentity(Identity{key, SelfSign(key, SelfSignedSpec())}.Tls());
        Client renewed(server, Folder(), options, false);
        EXPECT_TRUE(renewed.Connect() && renewed.Ingest()) << renewed.text;
        EXPECT_THAT(renewed.reasons, IsEmpty());

        server.SetTlsIdentity(Identity{otherKey, SelfSign(otherKey, SelfSignedSpec())}.Tls());
        Client replaced(server, Folder(), options, false);
        EXPECT_FALSE(replaced.Connect());
        EXPECT_THAT(replaced.reasons, ElementsAre(kReasonOtherKey));
    }
}

TEST_F(CurlConnectionTlsTest, FirstContactIsStoredOnlyAfterASuccessfulRequest) {
    TestIngestionServer server(ServerOptions(selfSigned));
    server.Script(Endpoint::Ingest, Answer::Status(503));
    Client client(server, Folder(), options, false);
    ASSERT_TRUE(client.Connect()) << client.text;
    EXPECT_FALSE(boost::filesystem::exists(StoredFile()));
    EXPECT_FALSE(client.Ingest());
    EXPECT_EQ(client.status, 503);
    EXPECT_FALSE(boost::filesystem::exists(StoredFile()));
    EXPECT_TRUE(client.Ingest());
    EXPECT_EQ(TempTree::Read(StoredFile()), selfSigned.certificate.Pem());
    // Both requests went over the probe's verified peer without a further handshake.
    EXPECT_EQ(server.GetTotals().handshakesFailed, 0u);
    EXPECT_THAT(client.reasons, IsEmpty());
}

TEST_F(CurlConnectionTlsTest, AnIPv6ServerIsStoredUnderItsFileName) {
    TestIngestionServer server(ServerOptions(selfSigned, "::1"));
    Client client(server, Folder(), options, false);
    ASSERT_TRUE(client.Connect()) << client.text;
    ASSERT_TRUE(client.Ingest()) << client.text;
    EXPECT_EQ(TempTree::Read(Folder() / "--1.crt"), selfSigned.certificate.Pem());
}

TEST_F(CurlConnectionTlsTest, KeepsOneVerifiedConnectionForItsRequests) {
    TestIngestionServer server(ServerOptions(caSigned));
    Client client(server, Folder(), options, false);
    ASSERT_TRUE(client.Connect()) << client.text;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Ingest()) << client.text;
    std::vector<uint64_t> connections;
    for (const ReceivedRequest& request : server.Requests()) connections.push_back(request.connection);
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(connections[0], connections[2]);
    for (const ConnectionRecord& record : server.Connections()) EXPECT_FALSE(record.resumed);
}

TEST_F(CurlConnectionTlsTest, AfterAnEmptyReplyTheNextRequestIsVerifiedToo) {
    TestIngestionServer server(ServerOptions(selfSigned));
    Client client(server, Folder(), options, false);
    ASSERT_TRUE(client.Connect()) << client.text;
    ASSERT_TRUE(client.Ingest()) << client.text;
    ASSERT_TRUE(boost::filesystem::exists(StoredFile()));
    // On a fresh connection (libcurl retries a kept one that the server closed unanswered).
    server.DropConnections();
    server.Script(Endpoint::Ingest, Answer::CloseWithoutAnswer());
    EXPECT_FALSE(client.Ingest());
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(client.connection->GetState(), CurlConnection::ReadyToSend);

    // The server now presents another key: the next request must meet the pinning check.
    server.SetTlsIdentity(selfSignedOtherKey.Tls());
    EXPECT_FALSE(client.Ingest());
    EXPECT_THAT(client.reasons, ElementsAre(kReasonOtherKey));
    EXPECT_EQ(client.connection->GetState(), CurlConnection::Disconnected);
    EXPECT_EQ(TempTree::Read(StoredFile()), selfSigned.certificate.Pem());
}

TEST_F(CurlConnectionTlsTest, SecretsNeverReachTheLogOrTheConsole) {
    Options serverOptions = ServerOptions(selfSigned);
    serverOptions.credentials = {{"user-secret-name", "password-secret-text"}};
    TestIngestionServer server(serverOptions);
    server.Script(Endpoint::Login, Answer::Body(200,
                                                "{\"userId\":\"u\",\"sessionId\":\"session-secret-id\","
                                                "\"apiKey\":\"api-key-secret\",\"ttl\":60}"));
    options._authenticate = true;
    options._username = "user-secret-name";
    options._password = "password-secret-text";
    ConsoleCapture console;
    LogCapture log(2);
    {
        Client client(server, Folder(), options, false);
        ASSERT_TRUE(client.Connect()) << client.text;
        ASSERT_TRUE(client.Ingest()) << client.text;
        server.Script(Endpoint::Ingest, Answer::Status(401));
        EXPECT_FALSE(client.Ingest());
    }
    ASSERT_TRUE(log.Contains("libcurl => Send header"));
    for (const char* secret : {"password-secret-text", "session-secret-id", "api-key-secret", "user-secret-name"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(log.Count(secret), 0u);
        EXPECT_EQ(console.Text().find(secret), std::string::npos);
    }
}

}  // namespace
