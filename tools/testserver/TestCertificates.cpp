#include "tools/testserver/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace {

[[noreturn]] void ThrowOpenSsl(const std::string& what) {
    char text[256] = "no OpenSSL error";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(what + ": " + text);
}

template <class T>
T* Check(T* result, const char* what) {
    if (!result) ThrowOpenSsl(what);
    return result;
}

void Check(int result, const char* what) {
    if (result <= 0) ThrowOpenSsl(what);
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr MemoryBio() { return BioPtr(Check(BIO_new(BIO_s_mem()), "BIO_new"), &BIO_free); }

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

template <class T, int (*ToDer)(T*, unsigned char**)>
std::string Der(T* object, const char* what) {
    unsigned char* bytes = nullptr;
    const int length = ToDer(object, &bytes);
    if (length <= 0) ThrowOpenSsl(what);
    std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return der;
}

std::string NameText(const X509_NAME* name) {
    const BioPtr bio = MemoryBio();
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return BioText(bio.get());
}

void AddExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, context, nid, value.c_str());
    Check(extension, "X509V3_EXT_nconf_nid");
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    Check(added, "X509_add_ext");
}

// EdDSA keys sign the whole certificate themselves and take no separate digest.
const EVP_MD* SigningDigest(KeyKind kind) {
    return kind == KeyKind::Ed25519 || kind == KeyKind::Ed448 ? nullptr : EVP_sha256();
}

}  // namespace

TestKey TestKey::Generate(KeyKind kind) {
    EVP_PKEY* key = nullptr;
    switch (kind) {
    case KeyKind::Rsa:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
        break;
    case KeyKind::RsaPss: {
        // The quick key generator knows no RSA-PSS.
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            Check(EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr), "EVP_PKEY_CTX_new_from_name"),
            &EVP_PKEY_CTX_free);
        Check(EVP_PKEY_keygen_init(context.get()), "EVP_PKEY_keygen_init");
        Check(EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048), "EVP_PKEY_CTX_set_rsa_keygen_bits");
        Check(EVP_PKEY_generate(context.get(), &key), "EVP_PKEY_generate");
        break;
    }
    case KeyKind::EcP256:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        break;
    case KeyKind::Ed25519:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        break;
    case KeyKind::Ed448:
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448");
        break;
    }
    Check(key, "EVP_PKEY_Q_keygen");
    return TestKey(kind, std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free));
}

std::string TestKey::PrivateKeyPem() const {
    const BioPtr bio = MemoryBio();
    Check(PEM_write_bio_PrivateKey(bio.get(), _key.get(), nullptr, nullptr, 0, nullptr, nullptr),
          "PEM_write_bio_PrivateKey");
    return BioText(bio.get());
}

std::string TestKey::PublicKeyDer() const { return Der<const EVP_PKEY, i2d_PUBKEY>(_key.get(), "i2d_PUBKEY"); }

CertificateSpec SelfSignedSpec() {
    CertificateSpec spec;
    spec.commonName = kBuiltInServerCommonName;
    spec.authority = true;
    return spec;
}

CertificateSpec ExpiredSpec() {
    CertificateSpec spec;
    spec.validFrom = -2L * 24 * 3600;
    spec.validUntil = -24L * 3600;
    return spec;
}

std::string TestCertificate::Pem() const {
    const BioPtr bio = MemoryBio();
    Check(PEM_write_bio_X509(bio.get(), _certificate.get()), "PEM_write_bio_X509");
    return BioText(bio.get());
}

std::string TestCertificate::Der() const { return ::Der<const X509, i2d_X509>(_certificate.get(), "i2d_X509"); }

std::string CertificateSha256Hex(const X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || !X509_digest(certificate, EVP_sha256(), digest, &length)) return {};
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        hex += pair;
    }
    return hex;
}

std::string TestCertificate::Sha256Hex() const { return CertificateSha256Hex(_certificate.get()); }

std::string TestCertificate::SubjectText() const { return NameText(X509_get_subject_name(_certificate.get())); }

std::string TestCertificate::IssuerText() const { return NameText(X509_get_issuer_name(_certificate.get())); }

void TestCertificate::WritePem(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Pem();
    out.close();
    if (!out) throw std::runtime_error("cannot write the certificate to " + path);
}

TestCertificate TestCertificate::FromPem(const std::string& pem) {
    const BioPtr bio(Check(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), "BIO_new_mem_buf"), &BIO_free);
    X509* certificate = Check(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), "PEM_read_bio_X509");
    return TestCertificate(std::shared_ptr<X509>(certificate, &X509_free));
}

TestCertificate MakeCertificate(const TestKey& key, const CertificateSpec& spec, const TestCertificate* issuer,
                                const TestKey& issuerKey) {
    std::shared_ptr<X509> certificate(Check(X509_new(), "X509_new"), &X509_free);
    X509* x = certificate.get();
    Check(X509_set_version(x, 2), "X509_set_version");

    // Random serial numbers, so that no two certificates of one issuer look alike to a cache.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(Check(BN_new(), "BN_new"), &BN_free);
    Check(BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "BN_rand");
    Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)), "BN_to_ASN1_INTEGER");
    Check(X509_gmtime_adj(X509_getm_notBefore(x), spec.validFrom), "X509_gmtime_adj");
    Check(X509_gmtime_adj(X509_getm_notAfter(x), spec.validUntil), "X509_gmtime_adj");
    Check(X509_set_pubkey(x, key.Get()), "X509_set_pubkey");

    X509_NAME* subject = X509_get_subject_name(x);
    Check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0),
          "X509_NAME_add_entry_by_txt");
    Check(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->Get()) : subject), "X509_set_issuer_name");

    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer ? issuer->Get() : x, x, nullptr, nullptr, 0);
    AddExtension(x, &context, NID_basic_constraints, spec.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    AddExtension(x, &context, NID_subject_key_identifier, "hash");
    AddExtension(x, &context, NID_authority_key_identifier, "keyid:always");
    if (!spec.authority) AddExtension(x, &context, NID_ext_key_usage, "serverAuth");
    std::string names;
    for (const std::string& name : spec.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + name;
    for (const std::string& address : spec.ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + address;
    if (!names.empty()) AddExtension(x, &context, NID_subject_alt_name, names);

    Check(X509_sign(x, issuerKey.Get(), SigningDigest(issuerKey.Kind())), "X509_sign");
    return TestCertificate(std::move(certificate));
}

TestCertificate SelfSign(const TestKey& key, const CertificateSpec& spec) {
    return MakeCertificate(key, spec, nullptr, key);
}

TestCa TestCa::Create(const std::string& name, KeyKind kind) {
    CertificateSpec spec;
    spec.commonName = name;
    spec.dnsNames.clear();
    spec.ipAddresses.clear();
    spec.authority = true;
    const TestKey key = TestKey::Generate(kind);
    return TestCa{key, SelfSign(key, spec)};
}

TestCertificate TestCa::Issue(const TestKey& serverKey, const CertificateSpec& spec) const {
    return MakeCertificate(serverKey, spec, &certificate, key);
}

TlsIdentity MakeTlsIdentity(const TestCertificate& certificate, const TestKey& key,
                            const std::vector<TestCertificate>& intermediates) {
    TlsIdentity identity{certificate.Pem(), key.PrivateKeyPem()};
    for (const TestCertificate& intermediate : intermediates) identity.certificateChainPem += intermediate.Pem();
    return identity;
}
