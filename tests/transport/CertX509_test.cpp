#include "common/transport/CertX509.h"

#include "common/utils/PathUtils.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tests/support/TestCertificates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::wstring W(const boost::filesystem::path& path) { return PathToWString(path); }

std::string ReadAll(const boost::filesystem::path& path) {
    std::ifstream in(path.native(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CertX509Test, DefaultHoldsNoUsableKey) {
    const CertX509 empty;
    EXPECT_FALSE(empty.HasUsableKey());
    EXPECT_TRUE(empty.GetCommonNames().empty());
    EXPECT_EQ(empty.GetPublicKey(), nullptr);
    EXPECT_FALSE(empty.IsSelfSigned());
    EXPECT_EQ(empty.ToText(true), "");
}

TEST(CertX509Test, EveryCommonKeyTypeIsUsable) {
    const TestKey::Type types[] = {TestKey::Type::Rsa, TestKey::Type::RsaPss, TestKey::Type::Ec,
                                   TestKey::Type::Ed25519, TestKey::Type::Ed448};
    for (TestKey::Type type : types) {
        SCOPED_TRACE(static_cast<int>(type));
        const TestKey key = TestKey::Make(type);
        const TestCert cert = TestCert::SelfSigned(key, {"n"});
        const CertX509 wrapped(cert.Get(), false);
        EXPECT_TRUE(wrapped.HasUsableKey());
        EXPECT_TRUE(wrapped.IsSelfSigned());
        const CertX509::PublicKey publicKey = wrapped.GetPublicKey();
        ASSERT_NE(publicKey, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(publicKey.get(), key.Get()), 1);
    }
}

TEST(CertX509Test, LoadsWhatItSaved) {
    TempTree tree;
    const TestKey key = TestKey::Make(TestKey::Type::Ec);
    const TestCert cert = TestCert::SelfSigned(key, {"Tenvar Halden Orvane"});
    const CertX509 original(cert.Get(), false);
    ASSERT_TRUE(original.SaveToFile(W(tree / "host.crt")));
    EXPECT_EQ(ReadAll(tree / "host.crt"), cert.ToPem());

    tree.Write("host.crt.old", "replaced");
    ASSERT_TRUE(original.SaveToFile(W(tree / "host.crt.old")));
    EXPECT_EQ(ReadAll(tree / "host.crt.old"), cert.ToPem());

    const CertX509 loaded(W(tree / "host.crt"));
    EXPECT_TRUE(loaded.HasUsableKey());
    EXPECT_TRUE(loaded.Equals(original));
    EXPECT_TRUE(loaded.HasSamePublicKey(original));
}

TEST(CertX509Test, ReportsFilesThatCannotBeLoaded) {
    TempTree tree;
    tree.Write("garbage.crt", "this is not PEM\n");
    LogCapture log;
    const std::wstring garbage = W(tree / "garbage.crt");
    const CertX509 notPem(garbage);
    EXPECT_FALSE(notPem.HasUsableKey());
    EXPECT_EQ(notPem.Get(), nullptr);
    const std::wstring missing = W(tree / "missing.crt");
    const CertX509 absent(missing);
    EXPECT_FALSE(absent.HasUsableKey());
    EXPECT_THAT(log.Messages(Logger::Error),
                ::testing::ElementsAre("Failed to load Local certificate '" + (tree / "garbage.crt").string() + "' .",
                                       "Cannot open certificate file " + (tree / "missing.crt").string() +
                                           " for read: No such file or directory"));
}

TEST(CertX509Test, SavingIntoAMissingFolderFails) {
    TempTree tree;
    const TestCert cert = TestCert::SelfSigned(TestKey::Make(TestKey::Type::Ec), {"n"});
    LogCapture log;
    EXPECT_FALSE(CertX509(cert.Get(), false).SaveToFile(W(tree / "no" / "x.crt")));
    EXPECT_THAT(log.Messages(Logger::Error),
                ::testing::ElementsAre("Cannot opening file " + (tree / "no" / "x.crt").string() +
                                       " for write: No such file or directory"));
}

TEST(CertX509Test, CommonNamesAreASetOfRawBytes) {
    const TestKey key = TestKey::Make(TestKey::Type::Ec);
    struct Case {
        std::vector<std::string> names;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {{"one"}, {"one"}},
        {{"one", "two"}, {"one", "two"}},
        {{"same", "same"}, {"same"}},
        {{"Caf\xC3\xA9"}, {"Caf\xC3\xA9"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const TestCert cert = TestCert::SelfSigned(key, c.names);
        EXPECT_EQ(CertX509(cert.Get(), false).GetCommonNames(), c.expected);
    }
}

TEST(CertX509Test, AssignOwnsAnIndependentCopy) {
    CertX509 copy;
    {
        const TestCert cert = TestCert::SelfSigned(TestKey::Make(TestKey::Type::Ec), {"n"});
        const CertX509 wrapped(cert.Get(), false);
        copy.Assign(wrapped);
        EXPECT_TRUE(copy.Equals(wrapped));
        EXPECT_NE(copy.Get(), wrapped.Get());
    }
    EXPECT_TRUE(copy.HasUsableKey());
    EXPECT_EQ(copy.GetCommonNames(), std::set<std::string>{"n"});
    copy.Assign(CertX509(nullptr, false));
    EXPECT_FALSE(copy.HasUsableKey());
}

TEST(CertX509Test, ComparesIssuersAndKeys) {
    const TestKey caKey = TestKey::Make(TestKey::Type::Ec);
    CertOptions caOptions;
    caOptions.commonNames = {"Test CA"};
    caOptions.isCa = true;
    const TestCert ca = TestCert::SelfSigned(caKey, caOptions);
    caOptions.organization = "Other";
    const TestCert otherCa = TestCert::SelfSigned(caKey, caOptions);
    const TestKey key = TestKey::Make(TestKey::Type::Ec);
    CertOptions leafOptions;
    leafOptions.commonNames = {"leaf"};
    const CertX509 a(TestCert::IssuedBy(ca, caKey, key, leafOptions).Share(), true);
    leafOptions.serial = 2;
    const CertX509 b(TestCert::IssuedBy(ca, caKey, key, leafOptions).Share(), true);
    const CertX509 c(TestCert::IssuedBy(otherCa, caKey, TestKey::Make(TestKey::Type::Ec), leafOptions).Share(), true);

    EXPECT_FALSE(a.IsSelfSigned());
    EXPECT_FALSE(a.Equals(b));
    EXPECT_TRUE(a.HasSameIssuer(b));
    EXPECT_TRUE(a.HasSamePublicKey(b));
    EXPECT_FALSE(a.HasSameIssuer(c));
    EXPECT_FALSE(a.HasSamePublicKey(c));
}

TEST(CertX509Test, FingerprintsAreUpperCaseHexPairs) {
    EXPECT_EQ(CertX509::GetFingerprint(nullptr, 0), "");
    const unsigned char bytes[] = {0x00, 0xAB, 0x0F, 0xF0};
    EXPECT_EQ(CertX509::GetFingerprint(bytes, 4), "00:AB:0F:F0");
}

TEST(CertX509Test, TextEndsWithBothFingerprints) {
    const TestCert cert = TestCert::SelfSigned(TestKey::Make(TestKey::Type::Rsa), {"Tenvar Halden Orvane"});
    const CertX509 wrapped(cert.Get(), false);

    unsigned char sha1[SHA_DIGEST_LENGTH];
    unsigned int length = 0;
    X509_digest(cert.Get(), EVP_sha1(), sha1, &length);
    const std::string sha1Text = CertX509::GetFingerprint(sha1, length);
    unsigned char sha256[SHA256_DIGEST_LENGTH];
    X509_digest(cert.Get(), EVP_sha256(), sha256, &length);
    const std::string sha256Text = CertX509::GetFingerprint(sha256, length);
    EXPECT_EQ(sha1Text.size(), 59u);
    EXPECT_EQ(sha256Text.size(), 95u);

    const std::string brief = wrapped.ToText(false);
    const std::string full = wrapped.ToText(true);
    const std::string tail = "    SHA1 Fingerprint   : " + sha1Text + "\n    SHA-256 Fingerprint: " + sha256Text + "\n";
    for (const std::string& text : {brief, full}) {
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_THAT(text, HasSubstr("Subject: CN=Tenvar Halden Orvane"));
    }
    EXPECT_THAT(brief, Not(HasSubstr("Public-Key")));
    EXPECT_THAT(full, HasSubstr("Public-Key"));
    EXPECT_THAT(full, HasSubstr("Signature Value"));
}

TEST(CertX509Test, LogsItsTextOnlyWhenDebugging) {
    const TestCert cert = TestCert::SelfSigned(TestKey::Make(TestKey::Type::Ec), {"n"});
    const CertX509 wrapped(cert.Get(), false);
    for (uint32_t level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        LogCapture log(level);
        wrapped.LogText();
        if (level == 0) {
            EXPECT_TRUE(log.Messages().empty());
        } else {
            ASSERT_EQ(log.Messages(Logger::Debug).size(), 1u);
            EXPECT_EQ(log.Messages(Logger::Debug)[0], wrapped.ToText(level >= 2));
        }
    }
}

}  // namespace
