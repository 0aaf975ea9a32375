#include "common/transport/SSLVerifyContext.h"

#include "common/platform/Network.h"
#include "common/platform/PrivateFiles.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

constexpr int kSelfSignedAtDepthZero = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;  // 18

const char kRejectBehindCa[] =
    "Rejecting peer self signed certificate. Have a previously received certificate which is signed by trusted CA.";
const char kReasonBehindCa[] =
    "Received self signed certificate. Have a previously received certificate which is signed by trusted CA.";
const char kRejectOtherKey[] =
    "Rejecting peer self signed certificate. Public key doesn't match previously stored certificate's key.";
const char kReasonOtherKey[] =
    "Received self signed certificate. Public key doesn't match previously stored certificate's key.";
const char kLoadBalancingHint[] =
    "If you are using load balancing on the server side, make sure all nodes of the cluster use the same "
    "certificate. Please, refer the documentation topic: \"Orvane Agents Reject Self-signed Certificate\"";

struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// Whether the certificate names any DNS name or IP address among its alternative names.
bool HasAltNames(X509* certificate) {
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const int type = sk_GENERAL_NAME_value(names.get(), i)->type;
        if (type == GEN_DNS || type == GEN_IPADD) return true;
    }
    return false;
}

}  // namespace

SSLVerifyContext::SSLVerifyContext(const ConnectionOptions& options, const std::wstring& certificateFolder,
                                   AcceptCertificateFunction acceptCertificate)
    : _host(options._host),
      _sslCn(options._sslCn),
      _caPath(options._sslCaPath),
      _acceptMode(options._acceptMode),
      _acceptCertificate(std::move(acceptCertificate)) {
    const boost::filesystem::path folder = ToPath(certificateFolder);
    _certificateFile = PathToWString(folder / ToPath(GetCertificateFileName(_host)));
    platform::CreatePrivateFolders(folder);

    if (boost::filesystem::exists(ToPath(_certificateFile))) {
        CertX509 loaded(_certificateFile);
        if (loaded.HasUsableKey()) {
            _storedCertificate = std::move(loaded);
            if (g_debugLevel != 0) {
                LOG_DEBUG << "Loaded certificate for " << _host;
                _storedCertificate.LogText();
            }
        }
    } else if (g_debugLevel != 0) {
        LOG_DEBUG << "There isn't saved certificate for " << _host;
    }
}

SSLVerifyContext::~SSLVerifyContext() = default;

std::wstring SSLVerifyContext::GetCertificateFileName(const std::string& host) {
    std::wstring name = utf8_to_wstring(host);
    for (wchar_t& c : name) {
        if (c == L':' || c == L'/' || c == L'\\') c = L'-';
    }
    return name + L".crt";
}

std::string SSLVerifyContext::GetExpectedCommonName() const {
    return _sslCn.empty() ? std::string(kBuiltInCommonName) : _sslCn;
}

bool SSLVerifyContext::MatchesCommonName(const CertX509& peer) const {
    return peer.GetCommonNames().count(GetExpectedCommonName()) != 0;
}

void SSLVerifyContext::Init() {
    SetVerifyPeer(true);
    SetVerifyHost(true);
    SetCipherList(kCipherList);
    if (!_caPath.empty()) {
        const boost::filesystem::path bundle = ToPath(_caPath);
        boost::system::error_code error;
        if (boost::filesystem::is_regular_file(bundle, error)) {
            try {
                SetCAInfo(bundle.string());
            } catch (const std::runtime_error& e) {
                LOG_ERROR << L"Cannot set root CA bundle " << _caPath << L". Error: " << e.what();
                SetCAInfo(std::nullopt);
            }
            _caBundleSet = true;
        } else {
            LOG_ERROR << L"Cannot set root CA bundle " << _caPath << L". File doesn't exist or access is denied.";
        }
    } else {
        SetCAInfo(std::nullopt);
    }
    SetCAPath(std::nullopt);
}

int SSLVerifyContext::GetExDataIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool SSLVerifyContext::PrepareSslContext(SSL_CTX* context) {
    if (GetExDataIndex() < 0 || SSL_CTX_set_ex_data(context, GetExDataIndex(), this) != 1) return false;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &SSLVerifyContext::VerifyCallback);
    if (!_caBundleSet) LoadTrustedCAs(context);
    return true;
}

bool SSLVerifyContext::LoadTrustedCAs(SSL_CTX* context) {
    if (LoadSystemRootStore(context)) return true;
    LOG_WARNING << "Trusted CA certificates are not loaded. Cannot verify certificates signed by any trusted CA.";
    return false;
}

bool SSLVerifyContext::LoadSystemRootStore(SSL_CTX* context) {
    // The system's roots are OpenSSL's default locations: the bundle file is read here so that
    // each root can be reported, the hashed folder is looked up on demand.
    const char* fromEnvironment = std::getenv(X509_get_default_cert_file_env());
    const char* bundle = fromEnvironment != nullptr ? fromEnvironment : X509_get_default_cert_file();
    FILE* file = std::fopen(bundle, "rb");
    if (file == nullptr) {
        LOG_ERROR << "Cannot open system Root CA store. Error = " << errno;
        return false;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    while (X509* root = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, root);
        if (g_debugLevel >= 2) {
            char subject[256];
            X509_NAME_oneline(X509_get_subject_name(root), subject, sizeof subject);
            LOG_DEBUG2 << "Loaded Root CA certificate: " << subject;
        }
        X509_free(root);
    }
    ERR_clear_error();  // the end of the file reads as a PEM error
    std::fclose(file);

    const char* folderFromEnvironment = std::getenv(X509_get_default_cert_dir_env());
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
        X509_LOOKUP_add_dir(lookup,
                            folderFromEnvironment != nullptr ? folderFromEnvironment : X509_get_default_cert_dir(),
                            X509_FILETYPE_PEM);
    }
    return true;
}

int SSLVerifyContext::VerifyCallback(int preverify, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr) return 0;
    auto* self = static_cast<SSLVerifyContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), GetExDataIndex()));
    if (self == nullptr) return 0;
    try {
        return self->HandshakeVerify(preverify != 0, store) ? 1 : 0;
    } catch (const std::exception& e) {
        LOG_ERROR << "Certificate verification failed: " << e.what();
    } catch (...) {
        LOG_ERROR << "Certificate verification failed.";
    }
    return 0;
}

bool SSLVerifyContext::HandshakeVerify(bool preverify, X509_STORE_CTX* store) {
    if (!Verify(preverify, store)) return false;
    if (X509_STORE_CTX_get_error_depth(store) == 0 && _verifyHost) {
        X509* peer = X509_STORE_CTX_get_current_cert(store);
        if (!HostMatches(peer)) {
            LOG_ERROR << "Server certificate does not match the host name " << _host << ", rejecting connection.";
            X509_STORE_CTX_set_error(store, platform::IsIPAddressLiteral(_host) ? X509_V_ERR_IP_ADDRESS_MISMATCH
                                                                                : X509_V_ERR_HOSTNAME_MISMATCH);
            return false;
        }
    }
    // An accepted certificate is trusted for this handshake: the chain error it came with (a
    // self-signed certificate, or any error under accept-any) must not fail it afterwards.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return true;
}

bool SSLVerifyContext::HostMatches(X509* certificate) const {
    if (platform::IsIPAddressLiteral(_host)) {
        if (X509_check_ip_asc(certificate, _host.c_str(), 0) == 1) return true;
        if (HasAltNames(certificate)) return false;
        // Without alternative names the common name may carry the address.
        for (const std::string& name : CertX509(certificate, false).GetCommonNames()) {
            if (boost::algorithm::iequals(name, _host)) return true;
        }
        return false;
    }
    return X509_check_host(certificate, _host.data(), _host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

void SSLVerifyContext::StorePeer(const CertX509& peer) {
    _storedCertificate.Assign(peer);
    _certificateChanged = true;
}

bool SSLVerifyContext::Verify(bool preverify, X509_STORE_CTX* store) {
    const int depth = X509_STORE_CTX_get_error_depth(store);
    const int error = X509_STORE_CTX_get_error(store);
    const CertX509 peer(X509_STORE_CTX_get_current_cert(store), false);
    if (g_debugLevel != 0) {
        LOG_DEBUG << "SSL Context pre-verify is: " << (preverify ? 1 : 0) << " depth is: " << depth;
        peer.LogText();
    }
    if (!preverify && error != kSelfSignedAtDepthZero) {
        LOG_WARNING << "Certificate pre-verify error = " << error << ". " << X509_verify_cert_error_string(error)
                    << ".";
    }
    const bool stored = _storedCertificate.HasUsableKey();

    if (_acceptMode == ConnectionOptions::kAcceptAny) {
        if (depth == 0 && !(stored && _storedCertificate.Equals(peer))) StorePeer(peer);
        SetVerifyHost(false);
        SetVerifyPeer(false);
        LOG_WARNING << "Config 'ssl_accept_any key' is yes, so accepting certificate.";
        return true;
    }
    if (depth > 0) return preverify;

    if (!preverify) {
        return error == kSelfSignedAtDepthZero && VerifyAsSelfSigned(peer);
    }
    if (peer.IsSelfSigned() && MatchesCommonName(peer) && error != kSelfSignedAtDepthZero) {
        if (g_debugLevel != 0) {
            LOG_DEBUG << "Pre-verify is true for self-signed certificate. Is the peer certificate installed in the "
                         "Trusted Root store?. Verifying as a self-signed certificate.";
        }
        return VerifyAsSelfSigned(peer);
    }
    if (!stored) {
        if (g_debugLevel != 0) LOG_DEBUG << "Cannot find stored certificate, assuming this is first time ";
        StorePeer(peer);
        return true;
    }
    if (_storedCertificate.Equals(peer)) return true;
    if (g_debugLevel != 0) LOG_DEBUG << "Server certificate changed...";
    if (!VerifyChangedCertificate(peer)) return false;
    StorePeer(peer);
    return true;
}

bool SSLVerifyContext::VerifyAsSelfSigned(const CertX509& peer) {
    if (!VerifySelfSigned(peer)) return false;
    const bool stored = _storedCertificate.HasUsableKey();
    if (!(stored && _storedCertificate.Equals(peer))) {
        if (g_debugLevel != 0) {
            if (stored) {
                LOG_DEBUG << "Accepting server new self signed certificate (replacing old one).";
            } else {
                LOG_DEBUG << "First time connect to this server accepting self signed certificate.";
            }
        }
        StorePeer(peer);
    }
    return true;
}

bool SSLVerifyContext::VerifySelfSigned(const CertX509& peer) {
    const bool stored = _storedCertificate.HasUsableKey();
    const char* reason = nullptr;
    if (stored && !_storedCertificate.IsSelfSigned()) {
        LOG_ERROR << kRejectBehindCa;
        reason = kReasonBehindCa;
    } else if (stored && !_storedCertificate.HasSamePublicKey(peer)) {
        LOG_ERROR << kRejectOtherKey;
        reason = kReasonOtherKey;
        LOG_TRACE << kLoadBalancingHint;
    }
    if (reason != nullptr) {
        if (!_acceptCertificate || !_acceptCertificate(peer, reason)) return false;
        SetVerifyHost(false);
        SetVerifyPeer(false);
        return true;
    }
    if (MatchesCommonName(peer)) {
        SetVerifyHost(false);
        if (g_debugLevel != 0) {
            LOG_DEBUG << "Accepting self signed certificate with subject name: '" << GetExpectedCommonName() << "'";
        }
    } else if (!_sslCn.empty()) {
        LOG_WARNING << "Server certificate common name doesn't match with configured value: '" << _sslCn
                    << "', will be checked for correct hostname/ip.";
    }
    SetVerifyPeer(false);
    return true;
}

bool SSLVerifyContext::VerifyChangedCertificate(const CertX509& peer) {
    const bool stored = _storedCertificate.HasUsableKey();
    if (stored && _storedCertificate.IsSelfSigned()) {
        if (g_debugLevel != 0) {
            LOG_DEBUG
                << "Stored server certificate is self signed, going to accept new one, which is signed by trusted CA.";
        }
        SetVerifyHost(true);
        SetVerifyPeer(true);
        return true;
    }
    if (_acceptMode == ConnectionOptions::kAcceptAnyTrusted) {
        if (g_debugLevel != 0) LOG_DEBUG << "ssl_accept_any_trusted = 1, so accepting.";
        return true;
    }
    if (stored && _storedCertificate.HasSameIssuer(peer)) {
        if (g_debugLevel != 0)
            LOG_DEBUG << "Received certificate is signed by same issuer as stored certificate, accepting.";
        return true;
    }
    LOG_ERROR << "Server certificate issuer changed, rejecting connection.";
    if (!_acceptCertificate) return false;
    return _acceptCertificate(peer, "Server certificate issuer changed.");
}

void SSLVerifyContext::SaveChangedCertificate() {
    if (_certificateChanged && _storedCertificate.HasUsableKey() && _storedCertificate.SaveToFile(_certificateFile)) {
        _certificateChanged = false;
    }
}
