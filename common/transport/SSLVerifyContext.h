// Decides, certificate by certificate during a TLS handshake, whether to trust the server: the
// chain check against trusted roots (a configured CA bundle, else the system's default roots),
// a pinning store that keeps the last accepted certificate of each server in a PEM file, and
// the user's decision through a callback when the presented certificate conflicts with the
// stored one. Self-signed certificates are accepted by their public key (trust on first use).
//
// Contract: one verifier per connection, made before its first handshake and used by the
// thread that performs the requests. Every decision takes effect in the handshake in which it
// is made: an accepted certificate clears the chain error it came with, and the host name is
// checked here, at depth 0, for as long as host verification is on. The stored certificate is
// written back only by SaveChangedCertificate, which the request machinery calls after a
// request answered 200 to 399. The constructor creates the certificate folder and its missing
// parents for their owner alone (0700), and throws boost::filesystem::filesystem_error when
// they cannot be created. Texts are UTF-8.
//
// Adding a binding: derive, implement the three library setters (cipher list, CA file, CA
// folder), call Init, and call PrepareSslContext with each TLS context before its handshake.
#pragma once

#include "common/transport/CertX509.h"
#include "common/transport/ConnectionOptions.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <string>

class SSLVerifyContext {
public:
    // The subject expected in a self-signed server certificate when ssl_cn is empty.
    static constexpr const char* kBuiltInCommonName = "Tenvar Halden Orvane";
    static constexpr const char* kCipherList =
        "HIGH:!aNULL:!ADH:!EXP:!MD5:!RC4:!3DES:!CAMELLIA:!PSK:!SRP:!eNULL:!EXPORT:!LOW:@STRENGTH:!SHA:!DH";

    SSLVerifyContext(const ConnectionOptions& options, const std::wstring& certificateFolder,
                     AcceptCertificateFunction acceptCertificate);
    virtual ~SSLVerifyContext();
    SSLVerifyContext(const SSLVerifyContext&) = delete;
    SSLVerifyContext& operator=(const SSLVerifyContext&) = delete;

    // Whether the chain must verify, and whether the certificate's names must match the host,
    // for the rest of this connection. Both start on.
    virtual void SetVerifyPeer(bool on) { _verifyPeer = on; }
    virtual void SetVerifyHost(bool on) { _verifyHost = on; }
    // The TLS library settings of the binding; they may throw std::runtime_error.
    virtual void SetCipherList(const std::string& ciphers) = 0;
    virtual void SetCAInfo(const std::optional<std::string>& file) = 0;
    virtual void SetCAPath(const std::optional<std::string>& folder) = 0;

    // Sets the verification defaults and the CA bundle. Call once, right after construction.
    void Init();
    // Binds this verifier to a TLS context before its handshake: the verify callback, and the
    // system's roots unless a CA bundle is configured. False when the binding fails.
    bool PrepareSslContext(SSL_CTX* context);
    // The TLS library's verify callback for contexts prepared above.
    static int VerifyCallback(int preverify, X509_STORE_CTX* store);

    // The rules for the certificate at the store's current depth; true accepts.
    bool Verify(bool preverify, X509_STORE_CTX* store);
    bool VerifySelfSigned(const CertX509& peer);
    bool VerifyChangedCertificate(const CertX509& peer);
    bool MatchesCommonName(const CertX509& peer) const;
    std::string GetExpectedCommonName() const;

    // Writes the stored certificate when it was replaced; a failure leaves it to the next try.
    void SaveChangedCertificate();

    // The store's file name of a host: ":", "/" and "\" become "-", then ".crt".
    static std::wstring GetCertificateFileName(const std::string& host);
    static int GetExDataIndex();

    bool LoadTrustedCAs(SSL_CTX* context);
    bool LoadSystemRootStore(SSL_CTX* context);

    const CertX509& GetStoredCertificate() const { return _storedCertificate; }
    bool IsCertificateChanged() const { return _certificateChanged; }
    const std::wstring& GetCertificateFile() const { return _certificateFile; }
    bool IsPeerVerified() const { return _verifyPeer; }
    bool IsHostVerified() const { return _verifyHost; }

private:
    bool VerifyAsSelfSigned(const CertX509& peer);
    void StorePeer(const CertX509& peer);
    bool HostMatches(X509* certificate) const;
    bool HandshakeVerify(bool preverify, X509_STORE_CTX* store);

    std::string _host;
    std::string _sslCn;
    std::wstring _caPath;
    int32_t _acceptMode;
    std::wstring _certificateFile;
    CertX509 _storedCertificate;
    bool _certificateChanged = false;
    bool _caBundleSet = false;
    AcceptCertificateFunction _acceptCertificate;
    bool _verifyPeer = true;
    bool _verifyHost = true;
};
