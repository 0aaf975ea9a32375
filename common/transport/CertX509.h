// One X.509 certificate of the TLS library: loaded from and saved to the PEM files of the
// server-certificate store, asked the questions of the verification rules (a usable key, the
// subject's common names, the public key, self-signed, same issuer), and rendered as text with
// its fingerprints for the log and for the user's acceptance prompt.
//
// Contract: a default CertX509 owns a fresh empty certificate, which has no usable key; that
// is how "nothing stored" is recognised. Load failures are logged at error ("Cannot open
// certificate file <path> for read: <reason>", "Failed to load Local certificate '<path>' .")
// and leave the object without a certificate; nothing here throws. A wrapper around a
// certificate the TLS library owns (the peer during a handshake) never frees it. Move-only.
//
//     CertX509 stored(L"/home/u/.local/share/Tenvar/Orvane Importer/cert/host.crt");
//     if (stored.HasUsableKey()) std::cout << stored.ToText(false);
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>

class CertX509 {
public:
    struct PublicKeyDeleter {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    using PublicKey = std::unique_ptr<EVP_PKEY, PublicKeyDeleter>;

    CertX509();
    explicit CertX509(const std::wstring& filePath);
    // Wraps `certificate`; frees it on destruction only when `owned`.
    CertX509(X509* certificate, bool owned);
    virtual ~CertX509();

    CertX509(CertX509&& other) noexcept;
    CertX509& operator=(CertX509&& other) noexcept;
    CertX509(const CertX509&) = delete;
    CertX509& operator=(const CertX509&) = delete;

    // A certificate whose public key is of a type the verification rules can compare: RSA,
    // RSA-PSS, DSA, Diffie-Hellman, elliptic curve, Ed25519, Ed448 or GOST.
    bool HasUsableKey() const;
    // Owns a duplicate of `other`'s certificate (none when it has none).
    void Assign(const CertX509& other);
    // Writes the certificate as PEM, replacing the file as a whole: after a failure, or a crash
    // on the way, the file holds its old content. A new file is its owner's alone (0600); a
    // replaced one keeps its permissions. False after logging at error ("Cannot opening file
    // <path> for write: <reason>" when no file can be put there, else "Cannot write certificate
    // to file.").
    bool SaveToFile(const std::wstring& filePath) const;

    // The subject's common names, each as the raw bytes of its value.
    std::set<std::string> GetCommonNames() const;
    PublicKey GetPublicKey() const;

    // Issued by itself (its issuer and key sign itself).
    bool IsSelfSigned() const;
    // Both hold certificates and they are the same certificate.
    bool Equals(const CertX509& other) const;
    bool HasSameIssuer(const CertX509& other) const;
    bool HasSamePublicKey(const CertX509& other) const;

    // Bytes as upper-case hex pairs separated by ":".
    static std::string GetFingerprint(const unsigned char* bytes, size_t count);
    // The library's multi-line printout (without the public key and signature dump unless
    // `full`), then the SHA-1 and SHA-256 fingerprints of the DER form.
    std::string ToText(bool full) const;
    // At debug level 1 the text without, from 2 the text with the full flag; nothing at 0.
    void LogText() const;

    X509* Get() const { return _certificate; }

private:
    void Release() noexcept;

    X509* _certificate = nullptr;
    bool _owned = false;
};

// Asks whether to accept a certificate that conflicts with the stored one; `reason` (UTF-8)
// says why. True accepts. Runs on the thread that makes the request, inside the handshake.
using AcceptCertificateFunction = std::function<bool(const CertX509& certificate, const std::string& reason)>;
