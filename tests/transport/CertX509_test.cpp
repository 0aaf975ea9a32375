#include "common/transport/CertX509.h"

#include "common/utils/PathUtils.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tools/testserver/TestCertificates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <sys/resource.h>

#include <csignal>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::wstring W(const boost::filesystem::path& path) { return PathToWString(path); }

TEST(CertX509Test, DefaultHoldsNoUsableKey) {
    const CertX509 empty;
    EXPECT_FALSE(empty.HasUsableKey());
    EXPECT_TRUE(empty.GetCommonNames().empty());
    EXPECT_EQ(empty.GetPublicKey(), nullptr);
    EXPECT_FALSE(empty.IsSelfSigned());
    EXPECT_EQ(empty.ToText(true), "");
}

TEST(CertX509Test, EveryCommonKeyTypeIsUsable) {
    const KeyKind kinds[] = {KeyKind::Rsa, KeyKind::RsaPss, KeyKind::EcP256, KeyKind::Ed25519, KeyKind::Ed448};
    for (KeyKind kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const TestKey key = TestKey::Generate(kind);
        const TestCertificate cert = SelfSign(key, SelfSignedSpec());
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
    const TestCertificate cert = SelfSign(TestKey::Generate(KeyKind::EcP256), SelfSignedSpec());
    const CertX509 original(cert.Get(), false);
    ASSERT_TRUE(original.SaveToFile(W(tree / "host.crt")));
    EXPECT_EQ(TempTree::Read(tree / "host.crt"), cert.Pem());

    tree.Write("host.crt.old", "replaced");
    ASSERT_TRUE(original.SaveToFile(W(tree / "host.crt.old")));
    EXPECT_EQ(TempTree::Read(tree / "host.crt.old"), cert.Pem());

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
    const TestCertificate cert = SelfSign(TestKey::Generate(KeyKind::EcP256), SelfSignedSpec());
    LogCapture log;
    EXPECT_FALSE(CertX509(cert.Get(), false).SaveToFile(W(tree / "no" / "x.crt")));
    EXPECT_THAT(log.Messages(Logger::Error),
                ::testing::ElementsAre("Cannot opening file " + (tree / "no" / "x.crt").string() +
                                       " for write: No such file or directory"));
}

// Files this process writes may grow to `bytes` while the object lives: a write beyond that
// fails (EFBIG), for root too, as a write to a full disk does.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &_previous);
        rlimit limit = _previous;
        limit.rlim_cur = bytes;
        _previousSignal = std::signal(SIGXFSZ, SIG_IGN);  // else the signal ends the process
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &_previous);
        std::signal(SIGXFSZ, _previousSignal);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit _previous;
    void (*_previousSignal)(int);
};

// A pin cut short would read as no pin at all, and the next run would take whatever certificate
// it is shown as a first contact: a save that fails leaves the file as it was, and nothing else.
TEST(CertX509Test, FailedSaveLeavesTheFileAsItWas) {
    const TestCertificate before = SelfSign(TestKey::Generate(KeyKind::EcP256), SelfSignedSpec());
    const TestCertificate after = SelfSign(TestKey::Generate(KeyKind::EcP256), SelfSignedSpec());
    struct Case {
        const char* name;
        bool folderInPlace;  // else the old certificate is there
        rlim_t sizeLimit;    // 0: none
        const char* message;
    };
    const Case cases[] = {
        {"the disk fills up while writing", false, 64, "Cannot write certificate to file."},
        {"a folder in its place", true, 0, "Cannot opening file {} for write: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        const boost::filesystem::path file = tree / "host.crt";
        if (c.folderInPlace) {
            tree.MakeDir("host.crt/inside");
        } else {
            tree.Write("host.crt", before.Pem());
        }
        LogCapture log;
        bool saved = true;
        {
            std::optional<ScopedFileSizeLimit> limit;
            if (c.sizeLimit != 0) limit.emplace(c.sizeLimit);
            saved = CertX509(after.Get(), false).SaveToFile(W(file));
        }
        EXPECT_FALSE(saved);
        std::string message = c.message;
        if (const size_t at = message.find("{}"); at != std::string::npos) message.replace(at, 2, file.string());
        EXPECT_THAT(log.Messages(Logger::Error), ::testing::ElementsAre(message));
        if (c.folderInPlace) {
            EXPECT_TRUE(boost::filesystem::is_directory(tree / "host.crt/inside"));
        } else {
            EXPECT_EQ(TempTree::Read(file), before.Pem());
        }
        size_t entries = 0;
        for (const auto& entry : boost::filesystem::directory_iterator(tree.Root())) {
            EXPECT_EQ(entry.path(), file);
            ++entries;
        }
        EXPECT_EQ(entries, 1u);
    }
}

// A copy of `cert` whose subject holds exactly `names` as common names.
CertX509 WithCommonNames(const TestCertificate& cert, const std::vector<std::string>& names) {
    X509* copy = X509_dup(cert.Get());
    X509_NAME* subject = X509_NAME_new();
    for (const std::string& name : names) {
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()),
                                   -1, -1, 0);
    }
    X509_set_subject_name(copy, subject);
    X509_NAME_free(subject);
    return CertX509(copy, true);
}

TEST(CertX509Test, CommonNamesAreASetOfRawBytes) {
    const TestCertificate cert = SelfSign(TestKey::Generate(KeyKind::EcP256), SelfSignedSpec());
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
        EXPECT_EQ(WithCommonNames(cert, c.names).GetCommonNames(), c.expected);
    }
    EXPECT_EQ(CertX509(cert.Get(), false).GetCommonNames(), std::set<std::string>{"Tenvar Halden Orvane"});
}

TEST(CertX509Test, AssignOwnsAnIndependentCopy) {
    CertX509 copy;
    {
        const TestCertificate cert = SelfSign(TestKey::Generate(KeyKind::EcP256), SelfSignedSpec());
        const CertX509 wrapped(cert.Get(), false);
        copy.Assign(wrapped);
        EXPECT_TRUE(copy.Equals(wrapped));
        EXPECT_NE(copy.Get(), wrapped.Get());
    }
    EXPECT_TRUE(copy.HasUsableKey());
    EXPECT_EQ(copy.GetCommonNames(), std::set<std::string>{"Tenvar Halden Orvane"});
    copy.Assign(CertX509(nullptr, false));
    EXPECT_FALSE(copy.HasUsableKey());
}

TEST(CertX509Test, ComparesIssuersAndKeys) {
    const TestCa ca = TestCa::Create("Test Root One");
    const TestCa otherCa = TestCa::Create("Test Root Two");
    const TestKey key = TestKey::Generate(KeyKind::EcP256);
    const CertX509 a(X509_dup(ca.Issue(key).Get()), true);
    const CertX509 b(X509_dup(ca.Issue(key).Get()), true);
    const CertX509 c(X509_dup(otherCa.Issue(TestKey::Generate(KeyKind::EcP256)).Get()), true);

    EXPECT_FALSE(a.IsSelfSigned());
    EXPECT_TRUE(CertX509(ca.certificate.Get(), false).IsSelfSigned());
    EXPECT_FALSE(a.Equals(b));
    EXPECT_TRUE(a.Equals(CertX509(X509_dup(a.Get()), true)));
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
    const TestCertificate cert = SelfSign(TestKey::Generate(KeyKind::Rsa), SelfSignedSpec());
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
    const TestCertificate cert = SelfSign(TestKey::Generate(KeyKind::EcP256), SelfSignedSpec());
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
