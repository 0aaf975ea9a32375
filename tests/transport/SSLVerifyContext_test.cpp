#include "common/transport/SSLVerifyContext.h"

#include "common/utils/PathUtils.h"
#include "tests/support/FileModes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tests/transport/PinningReasons.h"
#include "tests/transport/TlsHandshake.h"
#include "tools/testserver/TestCertificates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char kBuiltIn[] = "Tenvar Halden Orvane";

// One server identity: a certificate and the key it was made for.
struct Identity {
    TestKey key;
    TestCertificate cert;
};

// A certificate with one common name and the given alternative names (none by default).
CertificateSpec Spec(const std::string& commonName, std::vector<std::string> dnsNames = {},
                     std::vector<std::string> ipAddresses = {}) {
    CertificateSpec spec;
    spec.commonName = commonName;
    spec.dnsNames = std::move(dnsNames);
    spec.ipAddresses = std::move(ipAddresses);
    return spec;
}

class SSLVerifyContextTest : public ::testing::Test {
protected:
    SSLVerifyContextTest()
        : selfKey(TestKey::Generate(KeyKind::EcP256)),
          otherSelfKey(TestKey::Generate(KeyKind::EcP256)),
          leafKey(TestKey::Generate(KeyKind::EcP256)),
          ca(TestCa::Create("Test Root One")),
          otherCa(TestCa::Create("Test Root Two")),
          strangerCa(TestCa::Create("Test Root Stranger")),
          selfSigned{selfKey, SelfSign(selfKey, Spec(kBuiltIn))},
          selfSignedRenewed{selfKey, SelfSign(selfKey, Spec(kBuiltIn))},
          selfSignedOtherKey{otherSelfKey, SelfSign(otherSelfKey, Spec(kBuiltIn))},
          caSigned{leafKey, ca.Issue(leafKey)},
          caSignedRenewed{leafKey, ca.Issue(leafKey)},
          otherIssuer{leafKey, otherCa.Issue(leafKey)},
          untrusted{leafKey, strangerCa.Issue(leafKey)} {
        bundle = tree / "roots.pem";
        std::ofstream out(bundle.native(), std::ios::binary);
        out << ca.certificate.Pem() << otherCa.certificate.Pem();
        folder = tree / "cert";
        options._host = "127.0.0.1";
        options._port = 9543;
        options._sslCaPath = PathToWString(bundle);
    }

    // A verifier for `options` whose prompt records its reasons and answers `answer`; no
    // prompt at all when `answer` is empty.
    std::unique_ptr<RecordingVerifier> MakeVerifier(std::optional<bool> answer = false) {
        AcceptCertificateFunction prompt;
        if (answer) {
            prompt = [this, value = *answer](const CertX509& certificate, const std::string& reason) {
                EXPECT_TRUE(certificate.HasUsableKey());
                reasons.push_back(reason);
                return value;
            };
        }
        auto verifier = std::make_unique<RecordingVerifier>(options, PathToWString(folder), prompt);
        verifier->Init();
        return verifier;
    }

    boost::filesystem::path StoredFile() const { return folder / "127.0.0.1.crt"; }

    void Store(const TestCertificate& cert) {
        boost::filesystem::create_directories(folder);
        cert.WritePem(StoredFile().string());
    }

    TempTree tree;
    boost::filesystem::path bundle;
    boost::filesystem::path folder;
    ConnectionOptions options;
    std::vector<std::string> reasons;

    TestKey selfKey, otherSelfKey, leafKey;
    TestCa ca, otherCa, strangerCa;
    Identity selfSigned, selfSignedRenewed, selfSignedOtherKey, caSigned, caSignedRenewed, otherIssuer, untrusted;
};

TEST_F(SSLVerifyContextTest, PinningDecisions) {
    enum class After { Unchanged, Presented };
    struct Case {
        const char* name;
        const Identity* stored;
        const Identity* presented;
        std::optional<bool> answer;  // the prompt's answer; empty: no prompt installed
        int32_t acceptMode;
        bool trusted;
        const char* reason;  // the prompt's reason, or nullptr when no prompt is expected
        After after;
    };
    const Identity* none = nullptr;
    const Case cases[] = {
        {"first contact, self-signed", none, &selfSigned, false, 0, true, nullptr, After::Presented},
        {"first contact, CA-signed", none, &caSigned, false, 0, true, nullptr, After::Presented},
        {"same self-signed certificate", &selfSigned, &selfSigned, false, 0, true, nullptr, After::Unchanged},
        {"same CA-signed certificate", &caSigned, &caSigned, false, 0, true, nullptr, After::Unchanged},
        {"new self-signed, same key", &selfSigned, &selfSignedRenewed, false, 0, true, nullptr, After::Presented},
        {"new key, accepted", &selfSigned, &selfSignedOtherKey, true, 0, true, kReasonOtherKey, After::Presented},
        {"new key, refused", &selfSigned, &selfSignedOtherKey, false, 0, false, kReasonOtherKey, After::Unchanged},
        {"new key, nobody to ask", &selfSigned, &selfSignedOtherKey, std::nullopt, 0, false, nullptr, After::Unchanged},
        {"CA-signed then self-signed, accepted", &caSigned, &selfSigned, true, 0, true, kReasonBehindCa,
         After::Presented},
        {"CA-signed then self-signed, refused", &caSigned, &selfSigned, false, 0, false, kReasonBehindCa,
         After::Unchanged},
        {"issuer change, accepted", &caSigned, &otherIssuer, true, 0, true, kReasonIssuer, After::Presented},
        {"issuer change, refused", &caSigned, &otherIssuer, false, 0, false, kReasonIssuer, After::Unchanged},
        {"issuer change, nobody to ask", &caSigned, &otherIssuer, std::nullopt, 0, false, nullptr, After::Unchanged},
        {"issuer change, any trusted accepted", &caSigned, &otherIssuer, false, 1, true, nullptr, After::Presented},
        {"renewed by the same issuer", &caSigned, &caSignedRenewed, false, 0, true, nullptr, After::Presented},
        {"self-signed then CA-signed", &selfSigned, &caSigned, false, 0, true, nullptr, After::Presented},
        {"untrusted issuer", none, &untrusted, true, 0, false, nullptr, After::Unchanged},
        {"untrusted issuer, accept any", &caSigned, &untrusted, false, 2, true, nullptr, After::Presented},
        {"new key, accept any", &selfSigned, &selfSignedOtherKey, false, 2, true, nullptr, After::Presented},
        {"same certificate, accept any", &selfSigned, &selfSigned, false, 2, true, nullptr, After::Unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove_all(folder);
        reasons.clear();
        if (c.stored) Store(c.stored->cert);
        options._acceptMode = c.acceptMode;
        auto verifier = MakeVerifier(c.answer);

        const HandshakeOutcome outcome = RunHandshake(*verifier, c.presented->cert, c.presented->key);
        EXPECT_EQ(outcome.Trusted(), c.trusted);
        EXPECT_EQ(outcome.completed, c.trusted);
        if (c.reason) {
            EXPECT_THAT(reasons, ElementsAre(c.reason));
        } else {
            EXPECT_TRUE(reasons.empty());
        }
        const Identity* expected = c.after == After::Presented ? c.presented : c.stored;
        if (expected) {
            EXPECT_TRUE(verifier->GetStoredCertificate().Equals(CertX509(expected->cert.Get(), false)));
        } else {
            EXPECT_FALSE(verifier->GetStoredCertificate().HasUsableKey());
        }
        EXPECT_EQ(verifier->IsCertificateChanged(), c.after == After::Presented);

        // The file changes only when the change is saved.
        const std::string before = c.stored ? c.stored->cert.Pem() : std::string();
        EXPECT_EQ(TempTree::Read(StoredFile()), before);
        verifier->SaveChangedCertificate();
        EXPECT_EQ(TempTree::Read(StoredFile()), expected ? expected->cert.Pem() : std::string());
        EXPECT_FALSE(verifier->IsCertificateChanged());
    }
}

// Another local user must not be able to replace a pin, whatever the umask: the folders the
// store makes are its owner's alone, and so is a new pin. What exists keeps its mode.
TEST_F(SSLVerifyContextTest, TheStoreIsPrivateWhateverTheUmask) {
    struct Case {
        const char* name;
        bool existing;  // the store folder (0755) and a pin (0644) are there before
        std::map<std::string, std::string> modes;
    };
    const Case cases[] = {
        {"made by the store", false, {{"data", "0700"}, {"data/app", "0700"}, {"data/app/cert", "0700"}}},
        {"there before", true, {{"data/app/cert", "0755"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove_all(tree / "data");
        folder = tree / "data" / "app" / "cert";
        if (c.existing) {
            Store(selfSigned.cert);
            boost::filesystem::permissions(folder, static_cast<boost::filesystem::perms>(0755));
            boost::filesystem::permissions(StoredFile(), static_cast<boost::filesystem::perms>(0644));
        }
        const ScopedUmask open(0);
        auto verifier = MakeVerifier(false);
        ASSERT_TRUE(RunHandshake(*verifier, selfSignedRenewed.cert, selfSignedRenewed.key).Trusted());
        verifier->SaveChangedCertificate();
        ASSERT_EQ(TempTree::Read(StoredFile()), selfSignedRenewed.cert.Pem());

        for (const auto& [path, mode] : c.modes) EXPECT_EQ(Mode(tree / path), mode) << path;
        EXPECT_EQ(Mode(StoredFile()), c.existing ? "0644" : "0600");
    }
}

TEST_F(SSLVerifyContextTest, EveryKeyTypeIsPinned) {
    // A key the rules could not compare would make every handshake a first contact, and a
    // server with a new key would never be questioned.
    const KeyKind kinds[] = {KeyKind::Ed25519, KeyKind::Ed448, KeyKind::RsaPss, KeyKind::Rsa};
    for (KeyKind kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        boost::filesystem::remove_all(folder);
        const TestKey key = TestKey::Generate(kind);
        const TestKey otherKey = TestKey::Generate(kind);
        const TestCertificate first = SelfSign(key, Spec(kBuiltIn));
        const TestCertificate renewed = SelfSign(key, Spec(kBuiltIn));
        const TestCertificate replaced = SelfSign(otherKey, Spec(kBuiltIn));

        auto verifier = MakeVerifier(false);
        ASSERT_TRUE(RunHandshake(*verifier, first, key).Trusted());
        verifier->SaveChangedCertificate();
        ASSERT_TRUE(MakeVerifier(false)->GetStoredCertificate().HasUsableKey());

        reasons.clear();
        verifier = MakeVerifier(false);
        EXPECT_TRUE(RunHandshake(*verifier, renewed, key).Trusted());
        EXPECT_TRUE(reasons.empty());

        verifier = MakeVerifier(false);
        EXPECT_FALSE(RunHandshake(*verifier, replaced, otherKey).Trusted());
        EXPECT_THAT(reasons, ElementsAre(kReasonOtherKey));
    }
}

TEST_F(SSLVerifyContextTest, HostNamesOfSelfSignedAndCaSignedCertificates) {
    struct Case {
        const char* name;
        std::string host;
        std::string sslCn;
        CertificateSpec spec;
        bool caSigned;
        bool trusted;
    };
    const CertificateSpec loopback;  // localhost, 127.0.0.1 and ::1
    const CertificateSpec elsewhere = Spec("loopback", {"elsewhere.example"}, {"10.1.2.3"});
    const Case cases[] = {
        {"built-in name, any host", "127.0.0.1", "", Spec(kBuiltIn), false, true},
        {"built-in name, host name", "localhost", "", Spec(kBuiltIn), false, true},
        {"other name, no matching host", "127.0.0.1", "", Spec("other name"), false, false},
        {"other name, matching address", "127.0.0.1", "", Spec("other name", {}, {"127.0.0.1"}), false, true},
        {"other name, matching host name", "localhost", "", Spec("other name", {"localhost"}), false, true},
        {"address as the only name", "127.0.0.1", "", Spec("127.0.0.1"), false, true},
        {"configured name", "127.0.0.1", "Custom Name", Spec("Custom Name"), false, true},
        {"configured name, built-in presented", "127.0.0.1", "Custom Name", Spec(kBuiltIn), false, false},
        {"built-in name is case-sensitive", "127.0.0.1", "", Spec("tenvar halden orvane"), false, false},
        {"CA-signed, address", "127.0.0.1", "", loopback, true, true},
        {"CA-signed, IPv6 address", "::1", "", loopback, true, true},
        {"CA-signed, name", "localhost", "", loopback, true, true},
        {"CA-signed, other names", "127.0.0.1", "", elsewhere, true, false},
        {"CA-signed, other names, by name", "localhost", "", elsewhere, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove_all(folder);
        options._host = c.host;
        options._sslCn = c.sslCn;
        const TestKey key = TestKey::Generate(KeyKind::EcP256);
        const TestCertificate cert = c.caSigned ? ca.Issue(key, c.spec) : SelfSign(key, c.spec);
        auto verifier = MakeVerifier(false);
        EXPECT_EQ(RunHandshake(*verifier, cert, key).Trusted(), c.trusted);
    }
}

TEST_F(SSLVerifyContextTest, ExplainsItsDecisionsInTheLog) {
    Store(selfSigned.cert);
    {
        LogCapture log;
        auto verifier = MakeVerifier(false);
        RunHandshake(*verifier, selfSignedOtherKey.cert, selfSignedOtherKey.key);
        EXPECT_THAT(log.Messages(Logger::Error),
                    ElementsAre("Rejecting peer self signed certificate. Public key doesn't match previously stored "
                                "certificate's key."));
        EXPECT_TRUE(log.Contains(
            "If you are using load balancing on the server side, make sure all nodes of the cluster use the same "
            "certificate. Please, refer the documentation topic: \"Orvane Agents Reject Self-signed Certificate\""));
    }
    Store(caSigned.cert);
    {
        LogCapture log;
        RunHandshake(*MakeVerifier(false), selfSigned.cert, selfSigned.key);
        EXPECT_THAT(log.Messages(Logger::Error),
                    ElementsAre("Rejecting peer self signed certificate. Have a previously received certificate "
                                "which is signed by trusted CA."));
    }
    {
        LogCapture log;
        RunHandshake(*MakeVerifier(false), otherIssuer.cert, otherIssuer.key);
        EXPECT_THAT(log.Messages(Logger::Error),
                    ElementsAre("Server certificate issuer changed, rejecting connection."));
    }
    {
        LogCapture log;
        RunHandshake(*MakeVerifier(false), untrusted.cert, untrusted.key);
        EXPECT_TRUE(log.Contains("Certificate pre-verify error = 20. unable to get local issuer certificate."));
    }
    {
        options._acceptMode = 2;
        LogCapture log;
        RunHandshake(*MakeVerifier(false), untrusted.cert, untrusted.key);
        EXPECT_GE(log.Count("Config 'ssl_accept_any key' is yes, so accepting certificate."), 1u);
        options._acceptMode = 0;
    }
    {
        boost::filesystem::remove_all(folder);
        options._sslCn = "Custom Name";
        LogCapture log;
        RunHandshake(*MakeVerifier(false), selfSigned.cert, selfSigned.key);
        EXPECT_TRUE(
            log.Contains("Server certificate common name doesn't match with configured value: 'Custom Name', "
                         "will be checked for correct hostname/ip."));
        EXPECT_TRUE(log.Contains("Server certificate does not match the host name 127.0.0.1, rejecting connection."));
    }
}

TEST_F(SSLVerifyContextTest, DebugRecordsOfAFirstContact) {
    LogCapture log(1);
    auto verifier = MakeVerifier(false);
    ASSERT_TRUE(RunHandshake(*verifier, selfSigned.cert, selfSigned.key).Trusted());
    EXPECT_TRUE(log.Contains("There isn't saved certificate for 127.0.0.1"));
    EXPECT_TRUE(log.Contains("SSL Context pre-verify is: 0 depth is: 0"));
    EXPECT_TRUE(log.Contains("First time connect to this server accepting self signed certificate."));
    EXPECT_TRUE(log.Contains("Accepting self signed certificate with subject name: 'Tenvar Halden Orvane'"));
    EXPECT_FALSE(verifier->IsPeerVerified());
    EXPECT_FALSE(verifier->IsHostVerified());
    verifier->SaveChangedCertificate();

    log.Clear();
    auto next = MakeVerifier(false);
    EXPECT_TRUE(log.Contains("Loaded certificate for 127.0.0.1"));
    EXPECT_TRUE(next->IsPeerVerified());
    EXPECT_TRUE(next->IsHostVerified());
}

TEST_F(SSLVerifyContextTest, InitSetsTheDefaultsAndTheBundle) {
    struct Case {
        const char* name;
        boost::filesystem::path caPath;
        bool failCAInfo;
        std::vector<std::optional<std::string>> caInfoCalls;
        std::string error;
    };
    const std::string notThere = ". File doesn't exist or access is denied.";
    const Case cases[] = {
        {"no bundle", "", false, {std::nullopt}, ""},
        {"bundle", bundle, false, {bundle.string()}, ""},
        {"bundle refused",
         bundle,
         true,
         {std::nullopt},
         "Cannot set root CA bundle " + bundle.string() + ". Error: bad bundle"},
        {"missing bundle",
         tree / "missing.pem",
         false,
         {},
         "Cannot set root CA bundle " + (tree / "missing.pem").string() + notThere},
        {"folder as bundle", tree.Root(), false, {}, "Cannot set root CA bundle " + tree.Root().string() + notThere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options._sslCaPath = PathToWString(c.caPath);
        RecordingVerifier verifier(options, PathToWString(folder), nullptr);
        verifier.failCAInfo = c.failCAInfo;
        LogCapture log;
        verifier.Init();
        EXPECT_EQ(verifier.cipherList, SSLVerifyContext::kCipherList);
        EXPECT_EQ(verifier.caInfoCalls, c.caInfoCalls);
        EXPECT_THAT(verifier.caPathCalls, ElementsAre(std::nullopt));
        if (c.error.empty()) {
            EXPECT_TRUE(log.Messages(Logger::Error).empty());
        } else {
            EXPECT_THAT(log.Messages(Logger::Error), ElementsAre(c.error));
        }
    }
    EXPECT_EQ(std::string(SSLVerifyContext::kCipherList),
              "HIGH:!aNULL:!ADH:!EXP:!MD5:!RC4:!3DES:!CAMELLIA:!PSK:!SRP:!eNULL:!EXPORT:!LOW:@STRENGTH:!SHA:!DH");
}

TEST_F(SSLVerifyContextTest, WithoutABundleTheSystemRootsAreTrusted) {
    options._sslCaPath.clear();
    const boost::filesystem::path systemRoots = tree / "system-roots.pem";
    ca.certificate.WritePem(systemRoots.string());
    ASSERT_EQ(setenv("SSL_CERT_FILE", systemRoots.c_str(), 1), 0);
    ASSERT_EQ(setenv("SSL_CERT_DIR", (tree / "no-dir").c_str(), 1), 0);
    {
        LogCapture log(2);
        EXPECT_TRUE(RunHandshake(*MakeVerifier(false), caSigned.cert, caSigned.key).Trusted());
        EXPECT_TRUE(log.Contains("Loaded Root CA certificate: /CN=Test Root One"));
    }
    boost::filesystem::remove_all(folder);
    ASSERT_EQ(setenv("SSL_CERT_FILE", (tree / "none.pem").c_str(), 1), 0);
    LogCapture log;
    EXPECT_FALSE(RunHandshake(*MakeVerifier(false), caSigned.cert, caSigned.key).Trusted());
    EXPECT_TRUE(log.Contains("Cannot open system Root CA store. Error = 2"));
    EXPECT_TRUE(
        log.Contains("Trusted CA certificates are not loaded. Cannot verify certificates signed by any trusted "
                     "CA."));
}

TEST_F(SSLVerifyContextTest, ACertificateChainFromAnIntermediate) {
    const TestKey intermediateKey = TestKey::Generate(KeyKind::EcP256);
    CertificateSpec intermediateSpec = Spec("Intermediate");
    intermediateSpec.authority = true;
    const TestCertificate intermediate = MakeCertificate(intermediateKey, intermediateSpec, &ca.certificate, ca.key);
    const TestCertificate leaf = MakeCertificate(leafKey, CertificateSpec(), &intermediate, intermediateKey);
    auto verifier = MakeVerifier(false);
    EXPECT_TRUE(RunHandshake(*verifier, leaf, leafKey, {&intermediate}).Trusted());
    EXPECT_TRUE(verifier->GetStoredCertificate().Equals(CertX509(leaf.Get(), false)));
    EXPECT_FALSE(RunHandshake(*MakeVerifier(false), leaf, leafKey).Trusted());
}

TEST(SSLVerifyContextNamesTest, CertificateFileNames) {
    EXPECT_EQ(SSLVerifyContext::GetCertificateFileName("::1"), L"--1.crt");
    EXPECT_EQ(SSLVerifyContext::GetCertificateFileName("logs.example.net"), L"logs.example.net.crt");
    EXPECT_EQ(SSLVerifyContext::GetCertificateFileName("a/b\\c:d"), L"a-b-c-d.crt");
    EXPECT_EQ(SSLVerifyContext::GetCertificateFileName("b\xC3\xBC"
                                                       "cher"),
              L"b\u00fccher.crt");
}

TEST(SSLVerifyContextNamesTest, CreatesTheCertificateFolder) {
    TempTree tree;
    ConnectionOptions options;
    options._host = "::1";
    RecordingVerifier verifier(options, PathToWString(tree / "a" / "b"), nullptr);
    EXPECT_TRUE(boost::filesystem::is_directory(tree / "a" / "b"));
    EXPECT_EQ(verifier.GetCertificateFile(), PathToWString(tree / "a" / "b" / "--1.crt"));
    EXPECT_EQ(verifier.GetExpectedCommonName(), "Tenvar Halden Orvane");
    tree.Write("file", "x");
    EXPECT_THROW(RecordingVerifier(options, PathToWString(tree / "file" / "cert"), nullptr),
                 boost::filesystem::filesystem_error);
}

}  // namespace
