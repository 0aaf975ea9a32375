#include "tools/testserver/TestIngestionServer.h"

#include "tests/cfapi/CurlTestClient.h"
#include "tests/support/ArchiveBuilders.h"
#include "tests/support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace TestServer;
using testarchive::Gzip;

constexpr auto kWait = std::chrono::seconds(10);
const std::string kIngestPath = "/api/v1/messages/ingest/SupportBundleImporter";
const std::string kBatch = Gzip("{\"messages\":[{\"text\":\"x\"}]}");

Options TlsOptions(const TlsIdentity& identity, const std::string& address = "127.0.0.1") {
    Options options;
    options.address = address;
    options.tls = identity;
    return options;
}

// The chain check OpenSSL makes for `certificate` with `root` as the only trusted certificate.
int VerifyAgainst(const TestCertificate& root, const TestCertificate& certificate) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, root.Get());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, certificate.Get(), nullptr);
    X509_verify_cert(context);
    const int error = X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return error;
}

TEST(TestCertificatesTest, CertificatesAreWhatTheirNamesSay) {
    const TestCa ca = TestCa::Create("Test Root CA");
    const TestCa other = TestCa::Create("Other Root CA");
    const TestKey key = TestKey::Generate(KeyKind::EcP256);
    const TestKey newKey = TestKey::Generate(KeyKind::EcP256);

    const TestCertificate issued = ca.Issue(key);
    EXPECT_EQ(issued.SubjectText(), "CN = localhost");
    EXPECT_EQ(issued.IssuerText(), "CN = Test Root CA");
    EXPECT_EQ(VerifyAgainst(ca.certificate, issued), X509_V_OK);
    EXPECT_EQ(VerifyAgainst(other.certificate, issued), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    EXPECT_NE(X509_check_issued(issued.Get(), issued.Get()), X509_V_OK);
    EXPECT_EQ(X509_check_issued(ca.certificate.Get(), issued.Get()), X509_V_OK);
    EXPECT_EQ(X509_check_host(issued.Get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(issued.Get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(issued.Get(), "::1", 0), 1);

    EXPECT_EQ(VerifyAgainst(ca.certificate, ca.Issue(key, ExpiredSpec())), X509_V_ERR_CERT_HAS_EXPIRED);

    // Self-signed: its own issuer, trusted only as itself.
    const TestCertificate own = SelfSign(key, SelfSignedSpec());
    EXPECT_EQ(own.SubjectText(), "CN = Tenvar Halden Orvane");
    EXPECT_EQ(own.IssuerText(), own.SubjectText());
    EXPECT_EQ(X509_check_issued(own.Get(), own.Get()), X509_V_OK);
    EXPECT_EQ(VerifyAgainst(ca.certificate, own), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    EXPECT_EQ(VerifyAgainst(own, own), X509_V_OK);

    // Signed again with the same key: another certificate with the same public key.
    const TestCertificate again = SelfSign(key, SelfSignedSpec());
    EXPECT_NE(again.Der(), own.Der());
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(again.Get()), X509_get0_pubkey(own.Get())), 1);
    EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(SelfSign(newKey, SelfSignedSpec()).Get()), X509_get0_pubkey(own.Get())), 1);
    EXPECT_NE(key.PublicKeyDer(), newKey.PublicKeyDer());

    // PEM round trip.
    EXPECT_EQ(TestCertificate::FromPem(own.Pem()).Sha256Hex(), own.Sha256Hex());
    EXPECT_EQ(own.Sha256Hex().size(), 64u);
}

TEST(TestCertificatesTest, EveryKeyKindSignsAndIsSigned) {
    const struct {
        KeyKind kind;
        int type;
    } kinds[] = {{KeyKind::Rsa, EVP_PKEY_RSA},
                 {KeyKind::RsaPss, EVP_PKEY_RSA_PSS},
                 {KeyKind::EcP256, EVP_PKEY_EC},
                 {KeyKind::Ed25519, EVP_PKEY_ED25519},
                 {KeyKind::Ed448, EVP_PKEY_ED448}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        const TestKey key = TestKey::Generate(k.kind);
        EXPECT_EQ(EVP_PKEY_get_base_id(key.Get()), k.type);
        // As an authority and as a server.
        const TestCa ca = TestCa::Create("CA", k.kind);
        EXPECT_EQ(VerifyAgainst(ca.certificate, ca.Issue(key)), X509_V_OK);
        const TestCertificate own = SelfSign(key, SelfSignedSpec());
        EXPECT_EQ(X509_verify(own.Get(), key.Get()), 1);
    }
}

TEST(TestIngestionServerTlsTest, HandshakeWithEachKindOfCertificate) {
    TempTree tree;
    const TestCa ca = TestCa::Create("Test Root CA");
    const std::string caFile = (tree / "ca.pem").native();
    ca.certificate.WritePem(caFile);
    const TestCa other = TestCa::Create("Other Root CA");
    const TestKey rsa = TestKey::Generate(KeyKind::Rsa);
    const TestKey ec = TestKey::Generate(KeyKind::EcP256);
    const TestKey ed25519 = TestKey::Generate(KeyKind::Ed25519);
    const TestKey ed448 = TestKey::Generate(KeyKind::Ed448);
    const TestKey rsaPss = TestKey::Generate(KeyKind::RsaPss);
    const TestCertificate selfSigned = SelfSign(rsa, SelfSignedSpec());
    const std::string selfSignedFile = (tree / "self.pem").native();
    selfSigned.WritePem(selfSignedFile);

    enum Trust { TrustCa, TrustSelfSigned, TrustAnything };
    const struct {
        const char* name;
        TestCertificate certificate;
        TestKey key;
        Trust trust;
        CURLcode code;
    } cases[] = {
        {"CA-signed RSA", ca.Issue(rsa), rsa, TrustCa, CURLE_OK},
        {"CA-signed EC", ca.Issue(ec), ec, TrustCa, CURLE_OK},
        {"CA-signed Ed25519", ca.Issue(ed25519), ed25519, TrustCa, CURLE_OK},
        {"CA-signed Ed448", ca.Issue(ed448), ed448, TrustCa, CURLE_OK},
        {"CA-signed RSA-PSS", ca.Issue(rsaPss), rsaPss, TrustCa, CURLE_OK},
        {"another issuer", other.Issue(rsa), rsa, TrustCa, CURLE_PEER_FAILED_VERIFICATION},
        {"expired", ca.Issue(rsa, ExpiredSpec()), rsa, TrustCa, CURLE_PEER_FAILED_VERIFICATION},
        {"self-signed, untrusted", selfSigned, rsa, TrustCa, CURLE_PEER_FAILED_VERIFICATION},
        {"self-signed, trusted as itself", selfSigned, rsa, TrustSelfSigned, CURLE_OK},
        {"self-signed, unverified", selfSigned, rsa, TrustAnything, CURLE_OK},
        {"self-signed Ed25519, unverified", SelfSign(ed25519, SelfSignedSpec()), ed25519, TrustAnything, CURLE_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestIngestionServer server(TlsOptions(MakeTlsIdentity(c.certificate, c.key)));
        EXPECT_EQ(server.BaseUrl(), "https://127.0.0.1:" + std::to_string(server.Port()));
        CurlTestClient client(server.BaseUrl());
        if (c.trust == TrustCa) client.TrustOnly(caFile);
        if (c.trust == TrustSelfSigned) client.TrustOnly(selfSignedFile);
        if (c.trust == TrustAnything) client.VerifyNothing();
        const CurlReply reply = client.Post(kIngestPath, kBatch);
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        ASSERT_TRUE(server.WaitUntil([](const Totals& t) { return t.requests + t.handshakesFailed == 1; }, kWait));
        const ConnectionRecord connection = server.Connections().at(0);
        EXPECT_TRUE(connection.tls);
        EXPECT_EQ(connection.certificateSha256, c.certificate.Sha256Hex());
        if (c.code == CURLE_OK) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_TRUE(connection.handshakeDone);
            EXPECT_EQ(TestCertificate::FromPem(reply.peerCertificatePem).Sha256Hex(), c.certificate.Sha256Hex());
            EXPECT_TRUE(server.Requests().at(0).tls);
        } else {
            // The client's alert ends the server's side of the handshake.
            EXPECT_FALSE(connection.handshakeDone);
            EXPECT_NE(connection.handshakeError, "");
            EXPECT_TRUE(server.Requests().empty());
        }
    }
}

TEST(TestIngestionServerTlsTest, NewCertificateServesTheNextConnection) {
    const TestKey key = TestKey::Generate(KeyKind::EcP256);
    const TestKey newKey = TestKey::Generate(KeyKind::EcP256);
    const TestCertificate first = SelfSign(key, SelfSignedSpec());
    const TestCertificate sameKey = SelfSign(key, SelfSignedSpec());
    const TestCertificate otherKey = SelfSign(newKey, SelfSignedSpec());
    TestIngestionServer server(TlsOptions(MakeTlsIdentity(first, key)));
    CurlTestClient client(server.BaseUrl());
    client.VerifyNothing();
    EXPECT_EQ(client.Post(kIngestPath, kBatch).status, 200);

    server.SetTlsIdentity(MakeTlsIdentity(sameKey, key));
    // The open connection keeps what it was made with.
    EXPECT_EQ(client.Post(kIngestPath, kBatch).status, 200);
    const CurlReply renewed = client.Post(kIngestPath, kBatch, {"Content-Encoding: gzip"}, true);
    server.SetTlsIdentity(MakeTlsIdentity(otherKey, newKey));
    const CurlReply rekeyed = client.Post(kIngestPath, kBatch, {"Content-Encoding: gzip"}, true);

    EXPECT_EQ(TestCertificate::FromPem(renewed.peerCertificatePem).Sha256Hex(), sameKey.Sha256Hex());
    EXPECT_EQ(TestCertificate::FromPem(rekeyed.peerCertificatePem).Sha256Hex(), otherKey.Sha256Hex());
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(connections[0].certificateSha256, first.Sha256Hex());
    EXPECT_EQ(connections[0].requests, 2u);
    EXPECT_EQ(connections[1].certificateSha256, sameKey.Sha256Hex());
    EXPECT_EQ(connections[2].certificateSha256, otherKey.Sha256Hex());

    // A plain server has no certificate to change; a key that does not fit is refused.
    EXPECT_THROW(TestIngestionServer().SetTlsIdentity(MakeTlsIdentity(first, key)), std::logic_error);
    EXPECT_THROW(server.SetTlsIdentity(MakeTlsIdentity(first, newKey)), std::runtime_error);
}

TEST(TestIngestionServerTlsTest, EveryConnectionMakesAFullHandshake) {
    const TestKey key = TestKey::Generate(KeyKind::EcP256);
    TestIngestionServer server(TlsOptions(MakeTlsIdentity(SelfSign(key, SelfSignedSpec()), key)));
    for (const long version : {CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2,
                               CURL_SSLVERSION_TLSv1_3 | CURL_SSLVERSION_MAX_TLSv1_3}) {
        SCOPED_TRACE(version);
        // libcurl offers the session of the first connection again on the later ones.
        CurlTestClient client(server.BaseUrl());
        client.VerifyNothing().TlsVersion(version);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(client.Post(kIngestPath, kBatch, {"Content-Encoding: gzip"}, true).status, 200);
    }
    const auto connections = server.Connections();
    ASSERT_EQ(connections.size(), 6u);
    for (const ConnectionRecord& connection : connections) {
        EXPECT_TRUE(connection.handshakeDone);
        EXPECT_FALSE(connection.resumed) << connection.id;
    }
}

TEST(TestIngestionServerTlsTest, ClosesAndResetsWithoutAnswering) {
    const TestKey key = TestKey::Generate(KeyKind::EcP256);
    TestIngestionServer server(TlsOptions(MakeTlsIdentity(SelfSign(key, SelfSignedSpec()), key)));
    const struct {
        const char* name;
        Answer answer;
        CURLcode code;
    } cases[] = {
        {"close", Answer::CloseWithoutAnswer(), CURLE_GOT_NOTHING},
        {"reset", Answer::ResetConnection(), CURLE_RECV_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Script(Endpoint::Ingest, c.answer);
        CurlTestClient client(server.BaseUrl());
        client.VerifyNothing();
        const CurlReply reply = client.Post(kIngestPath, kBatch);
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        EXPECT_EQ(client.Post(kIngestPath, kBatch).status, 200);
    }
}

TEST(TestIngestionServerTlsTest, ListensOnEitherLoopbackFamily) {
    TempTree tree;
    const TestCa ca = TestCa::Create("Test Root CA");
    ca.certificate.WritePem((tree / "ca.pem").native());
    const TestKey key = TestKey::Generate(KeyKind::EcP256);
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        TestIngestionServer server(TlsOptions(MakeTlsIdentity(ca.Issue(key), key), address));
        EXPECT_NE(server.Port(), 0);
        CurlTestClient client(server.BaseUrl());
        client.TrustOnly((tree / "ca.pem").native());
        const CurlReply reply = client.Post(kIngestPath, kBatch);
        EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, 200);
    }
}

TEST(TestIngestionServerTlsTest, HeldConnectionWaitsBeforeItsHandshake) {
    const TestKey key = TestKey::Generate(KeyKind::EcP256);
    TestIngestionServer server(TlsOptions(MakeTlsIdentity(SelfSign(key, SelfSignedSpec()), key)));
    auto gate = std::make_shared<Gate>(std::chrono::seconds(10));
    server.HoldConnections(gate);
    auto reply = std::async(std::launch::async, [&] {
        CurlTestClient client(server.BaseUrl());
        client.VerifyNothing();
        return client.Post(kIngestPath, kBatch);
    });
    ASSERT_TRUE(gate->WaitHeld(1, kWait));
    EXPECT_FALSE(server.Connections().at(0).handshakeDone);
    gate->Release();
    EXPECT_EQ(reply.get().status, 200);
    EXPECT_TRUE(server.Connections().at(0).handshakeDone);
}

}  // namespace
