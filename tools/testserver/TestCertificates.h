// Keys and X.509 certificates made at run time with OpenSSL, for a TLS test server and for the
// certificate checks of its clients: a certificate authority and server certificates it signs,
// self-signed server certificates (with a kept or a new key), another authority, and certificates
// that have expired. Nothing is read from or kept in the repository.
//
//     const TestCa ca = TestCa::Create("Test Root CA");
//     const TestKey key = TestKey::Generate(KeyKind::Rsa);
//     server.SetTlsIdentity(MakeTlsIdentity(ca.Issue(key), key));   // CA-signed, for 127.0.0.1
//     ca.certificate.WritePem(folder / "ca.pem");                     // what the client trusts
//     const TestCertificate own = SelfSign(key, SelfSignedSpec());    // the built-in common name
//
// Contract: keys and certificates are immutable, cheap to copy (they share the OpenSSL object)
// and freed with their last copy. A failure inside OpenSSL throws std::runtime_error with
// OpenSSL's error text.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

// The key types a server certificate may carry; each makes a working TLS 1.2/1.3 server.
enum class KeyKind { Rsa, RsaPss, EcP256, Ed25519, Ed448 };

class TestKey {
public:
    // RSA and RSA-PSS keys have 2048 bits (a few tens of milliseconds each).
    static TestKey Generate(KeyKind kind);

    KeyKind Kind() const { return _kind; }
    std::string PrivateKeyPem() const;
    // The DER form of the public key (SubjectPublicKeyInfo), to compare two keys.
    std::string PublicKeyDer() const;
    EVP_PKEY* Get() const { return _key.get(); }

private:
    TestKey(KeyKind kind, std::shared_ptr<EVP_PKEY> key) : _kind(kind), _key(std::move(key)) {}
    KeyKind _kind;
    std::shared_ptr<EVP_PKEY> _key;
};

// The common name a server's self-signed certificate carries so that a client accepts it by
// name without configuration.
inline constexpr char kBuiltInServerCommonName[] = "Tenvar Halden Orvane";

struct CertificateSpec {
    std::string commonName = "localhost";
    std::vector<std::string> dnsNames = {"localhost"};  // subject alternative names
    std::vector<std::string> ipAddresses = {"127.0.0.1", "::1"};
    // Validity relative to now, in seconds; a negative end makes an expired certificate.
    long validFrom = -3600;
    long validUntil = 30L * 24 * 3600;
    // An authority (basic constraints CA:TRUE, may sign certificates). Self-signed server
    // certificates are made as authorities too, as `openssl req -x509` does, so that they are
    // their own issuer for every check.
    bool authority = false;
};

// A self-signed server certificate with the built-in common name, valid for the loopback names.
CertificateSpec SelfSignedSpec();
// A server certificate that expired a day ago.
CertificateSpec ExpiredSpec();

class TestCertificate {
public:
    std::string Pem() const;
    std::string Der() const;
    // Upper-case hexadecimal SHA-256 of the DER form, without separators.
    std::string Sha256Hex() const;
    std::string SubjectText() const;  // one line, e.g. "CN = localhost"
    std::string IssuerText() const;
    // Writes the PEM form (replacing the file); throws std::runtime_error when it cannot.
    void WritePem(const std::string& path) const;
    X509* Get() const { return _certificate.get(); }

    static TestCertificate FromPem(const std::string& pem);

private:
    friend TestCertificate MakeCertificate(const TestKey&, const CertificateSpec&, const TestCertificate*,
                                           const TestKey&);
    explicit TestCertificate(std::shared_ptr<X509> certificate) : _certificate(std::move(certificate)) {}
    std::shared_ptr<X509> _certificate;
};

// Upper-case hexadecimal SHA-256 of a certificate's DER form, without separators; "" for none.
std::string CertificateSha256Hex(const X509* certificate);

// A certificate for `key` signed by `issuer` with `issuerKey`, or by `key` itself when `issuer`
// is null (then `issuerKey` must be `key`).
TestCertificate MakeCertificate(const TestKey& key, const CertificateSpec& spec, const TestCertificate* issuer,
                                const TestKey& issuerKey);
TestCertificate SelfSign(const TestKey& key, const CertificateSpec& spec);

// A self-signed certificate authority.
struct TestCa {
    TestKey key;
    TestCertificate certificate;

    // The authority's own key is an EC P-256 key unless told otherwise.
    static TestCa Create(const std::string& name, KeyKind kind = KeyKind::EcP256);
    // A server certificate for `serverKey` signed by this authority.
    TestCertificate Issue(const TestKey& serverKey, const CertificateSpec& spec = {}) const;
};

// What a TLS server presents: its certificate (then any intermediates) and its private key, PEM.
struct TlsIdentity {
    std::string certificateChainPem;
    std::string privateKeyPem;
};
TlsIdentity MakeTlsIdentity(const TestCertificate& certificate, const TestKey& key,
                            const std::vector<TestCertificate>& intermediates = {});
