// Keys and X.509 certificates made at test time: self-signed or issued by a test CA, with the
// subject common names, alternative names, validity and key type a test asks for.
//     TestKey key = TestKey::Make(TestKey::Type::Ec);
//     TestCert cert = TestCert::SelfSigned(key, {"Tenvar Halden Orvane"});
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TestKey {
public:
    enum class Type { Rsa, RsaPss, Ec, Ed25519, Ed448 };

    static TestKey Make(Type type) {
        EVP_PKEY* key = nullptr;
        switch (type) {
            case Type::Rsa: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}); break;
            case Type::RsaPss: {
                std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
                    EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr), &EVP_PKEY_CTX_free);
                if (context && EVP_PKEY_keygen_init(context.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) == 1) {
                    EVP_PKEY_generate(context.get(), &key);
                }
                break;
            }
            case Type::Ec: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); break;
            case Type::Ed25519: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
            case Type::Ed448: key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"); break;
        }
        if (key == nullptr) throw std::runtime_error("cannot make a test key");
        return TestKey(key, type);
    }

    EVP_PKEY* Get() const { return _key.get(); }
    Type GetType() const { return _type; }

    std::string ToPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PrivateKey(bio.get(), _key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(length));
    }

private:
    TestKey(EVP_PKEY* key, Type type) : _key(key, &EVP_PKEY_free), _type(type) {}

    std::shared_ptr<EVP_PKEY> _key;
    Type _type;
};

struct CertOptions {
    std::vector<std::string> commonNames;
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
    std::string organization;  // distinguishes issuers that share a common name
    bool isCa = false;
    long validFromSeconds = -3600;  // relative to now
    long validToSeconds = 30L * 24 * 3600;
    long serial = 1;
};

class TestCert {
public:
    static TestCert SelfSigned(const TestKey& key, const CertOptions& options) {
        return Make(key, options, nullptr, key);
    }
    static TestCert SelfSigned(const TestKey& key, const std::vector<std::string>& commonNames) {
        CertOptions options;
        options.commonNames = commonNames;
        return SelfSigned(key, options);
    }
    static TestCert IssuedBy(const TestCert& issuer, const TestKey& issuerKey, const TestKey& key,
                             const CertOptions& options) {
        return Make(key, options, issuer.Get(), issuerKey);
    }

    X509* Get() const { return _cert.get(); }
    // A new reference the caller owns.
    X509* Share() const {
        X509_up_ref(_cert.get());
        return _cert.get();
    }

    std::string ToPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_X509(bio.get(), _cert.get());
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(length));
    }

    void WritePem(const boost::filesystem::path& path) const {
        std::ofstream out(path.native(), std::ios::binary);
        out << ToPem();
        if (!out) throw std::runtime_error("cannot write " + path.native());
    }

private:
    explicit TestCert(X509* cert) : _cert(cert, &X509_free) {}

    static TestCert Make(const TestKey& key, const CertOptions& options, X509* issuer, const TestKey& signer) {
        X509* cert = X509_new();
        if (cert == nullptr) throw std::runtime_error("cannot make a test certificate");
        TestCert result(cert);
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), options.serial);
        X509_gmtime_adj(X509_getm_notBefore(cert), options.validFromSeconds);
        X509_gmtime_adj(X509_getm_notAfter(cert), options.validToSeconds);
        X509_set_pubkey(cert, key.Get());
        X509_NAME* name = X509_get_subject_name(cert);
        if (!options.organization.empty()) {
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(options.organization.c_str()), -1, -1, 0);
        }
        for (const std::string& cn : options.commonNames) {
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                       -1, -1, 0);
        }
        X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);

        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
        AddExtension(cert, &context, NID_basic_constraints, options.isCa ? "critical,CA:TRUE" : "CA:FALSE");
        AddExtension(cert, &context, NID_subject_key_identifier, "hash");
        if (issuer != nullptr) AddExtension(cert, &context, NID_authority_key_identifier, "keyid:always");
        if (options.isCa) AddExtension(cert, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
        std::string altNames;
        for (const std::string& dns : options.dnsNames) altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
        for (const std::string& ip : options.ipAddresses) altNames += (altNames.empty() ? "IP:" : ",IP:") + ip;
        if (!altNames.empty()) AddExtension(cert, &context, NID_subject_alt_name, altNames);

        const bool noDigest = signer.GetType() == TestKey::Type::Ed25519 || signer.GetType() == TestKey::Type::Ed448;
        if (X509_sign(cert, signer.Get(), noDigest ? nullptr : EVP_sha256()) == 0) {
            throw std::runtime_error("cannot sign a test certificate");
        }
        return result;
    }

    static void AddExtension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
        if (extension == nullptr) throw std::runtime_error("cannot make extension " + value);
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }

    std::shared_ptr<X509> _cert;
};
