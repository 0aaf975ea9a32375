#include "common/transport/CertX509.h"

#include "common/platform/PrivateFiles.h"
#include "common/platform/SystemInfo.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The key types whose keys the verification rules compare.
bool IsUsableKeyType(int type) {
    switch (type) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
    case EVP_PKEY_DSA:
    case EVP_PKEY_DH:
    case EVP_PKEY_DHX:
    case EVP_PKEY_EC:
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512:
        return true;
    default:
        return false;
    }
}

// The certificate's key, or null; an empty certificate's failed decode is not left queued,
// where it would be taken for the error of a later TLS call on this thread.
EVP_PKEY* PublicKeyOf(X509* certificate) {
    EVP_PKEY* key = certificate != nullptr ? X509_get0_pubkey(certificate) : nullptr;
    if (key == nullptr) ERR_clear_error();
    return key;
}

}  // namespace

CertX509::CertX509() : _certificate(X509_new()), _owned(true) {}

CertX509::CertX509(const std::wstring& filePath) {
    const std::string path = wstring_to_utf8(filePath);
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        const int error = errno;
        LOG_ERROR << L"Cannot open certificate file " << filePath << L" for read: " << platform::GetErrorText(error);
        return;
    }
    _certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
    if (_certificate == nullptr) {
        LOG_ERROR << L"Failed to load Local certificate '" << filePath << L"' .";
        return;
    }
    _owned = true;
}

CertX509::CertX509(X509* certificate, bool owned) : _certificate(certificate), _owned(owned) {}

CertX509::~CertX509() { Release(); }

CertX509::CertX509(CertX509&& other) noexcept
    : _certificate(std::exchange(other._certificate, nullptr)), _owned(std::exchange(other._owned, false)) {}

CertX509& CertX509::operator=(CertX509&& other) noexcept {
    if (this != &other) {
        Release();
        _certificate = std::exchange(other._certificate, nullptr);
        _owned = std::exchange(other._owned, false);
    }
    return *this;
}

void CertX509::Release() noexcept {
    if (_owned && _certificate != nullptr) X509_free(_certificate);
    _certificate = nullptr;
    _owned = false;
}

bool CertX509::HasUsableKey() const {
    EVP_PKEY* key = PublicKeyOf(_certificate);
    return key != nullptr && IsUsableKeyType(EVP_PKEY_get_base_id(key));
}

void CertX509::Assign(const CertX509& other) {
    if (this == &other) return;
    X509* copy = other._certificate != nullptr ? X509_dup(other._certificate) : nullptr;
    Release();
    _certificate = copy;
    _owned = copy != nullptr;
}

bool CertX509::SaveToFile(const std::wstring& filePath) const {
    // The PEM text is made first and the file replaced as a whole: a pin cut short by a crash or
    // a full disk would read as no pin, and the next run would take any certificate it is shown.
    std::string pem;
    if (_certificate != nullptr) {
        std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
        if (bio && PEM_write_bio_X509(bio.get(), _certificate) == 1) {
            char* data = nullptr;
            const long length = BIO_get_mem_data(bio.get(), &data);
            if (data != nullptr && length > 0) pem.assign(data, static_cast<size_t>(length));
        }
    }
    if (pem.empty()) {
        LOG_ERROR << L"Cannot write certificate to file.";
        return false;
    }
    int error = 0;
    switch (platform::ReplaceFile(wstring_to_utf8(filePath), pem, error)) {
    case platform::ReplaceFileResult::Replaced:
        return true;
    case platform::ReplaceFileResult::NotOpened:
        LOG_ERROR << L"Cannot opening file " << filePath << L" for write: " << platform::GetErrorText(error);
        return false;
    case platform::ReplaceFileResult::NotWritten:
        break;
    }
    LOG_ERROR << L"Cannot write certificate to file.";
    return false;
}

std::set<std::string> CertX509::GetCommonNames() const {
    std::set<std::string> names;
    if (_certificate == nullptr) return names;
    const X509_NAME* subject = X509_get_subject_name(_certificate);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
        names.emplace(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                      static_cast<size_t>(ASN1_STRING_length(value)));
    }
    return names;
}

CertX509::PublicKey CertX509::GetPublicKey() const {
    EVP_PKEY* key = PublicKeyOf(_certificate);
    if (key != nullptr) EVP_PKEY_up_ref(key);
    return PublicKey(key);
}

bool CertX509::IsSelfSigned() const {
    return _certificate != nullptr && X509_check_issued(_certificate, _certificate) == X509_V_OK;
}

bool CertX509::Equals(const CertX509& other) const {
    return _certificate != nullptr && other._certificate != nullptr && X509_cmp(_certificate, other._certificate) == 0;
}

bool CertX509::HasSameIssuer(const CertX509& other) const {
    return _certificate != nullptr && other._certificate != nullptr &&
           X509_NAME_cmp(X509_get_issuer_name(_certificate), X509_get_issuer_name(other._certificate)) == 0;
}

bool CertX509::HasSamePublicKey(const CertX509& other) const {
    const EVP_PKEY* mine = PublicKeyOf(_certificate);
    const EVP_PKEY* theirs = PublicKeyOf(other._certificate);
    return mine != nullptr && theirs != nullptr && EVP_PKEY_eq(mine, theirs) == 1;
}

std::string CertX509::GetFingerprint(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) text += ':';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string CertX509::ToText(bool full) const {
    // An empty certificate has nothing to show, and printing it would leave errors queued.
    if (PublicKeyOf(_certificate) == nullptr) return std::string();
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio) return std::string();
    const unsigned long skip = full ? 0 : (X509_FLAG_NO_PUBKEY | X509_FLAG_NO_SIGDUMP);
    X509_print_ex(bio.get(), _certificate, XN_FLAG_COMPAT, skip);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    std::string text(data != nullptr ? data : "", length > 0 ? static_cast<size_t>(length) : 0);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    X509_digest(_certificate, EVP_sha1(), digest, &digestLength);
    text += "    SHA1 Fingerprint   : " + GetFingerprint(digest, digestLength);
    digestLength = 0;
    X509_digest(_certificate, EVP_sha256(), digest, &digestLength);
    text += "\n    SHA-256 Fingerprint: " + GetFingerprint(digest, digestLength) + "\n";
    return text;
}

void CertX509::LogText() const {
    if (g_debugLevel == 0) return;
    LOG_DEBUG << ToText(g_debugLevel >= 2);
}
