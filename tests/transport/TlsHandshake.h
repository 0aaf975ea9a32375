// An in-memory TLS handshake between a client context prepared by a certificate verifier and
// a server presenting a test certificate, with no socket: it drives the verifier exactly as a
// connection would, so its decisions can be checked handshake by handshake.
#pragma once

#include "common/transport/SSLVerifyContext.h"
#include "tools/testserver/TestCertificates.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A verifier whose library settings are recorded and applied to the in-memory client.
class RecordingVerifier : public SSLVerifyContext {
public:
    using SSLVerifyContext::SSLVerifyContext;

    void SetCipherList(const std::string& ciphers) override { cipherList = ciphers; }
    void SetCAInfo(const std::optional<std::string>& file) override {
        if (failCAInfo && file) throw std::runtime_error("bad bundle");
        caInfoCalls.push_back(file);
    }
    void SetCAPath(const std::optional<std::string>& folder) override { caPathCalls.push_back(folder); }

    std::string cipherList;
    std::vector<std::optional<std::string>> caInfoCalls;
    std::vector<std::optional<std::string>> caPathCalls;
    bool failCAInfo = false;
};

struct HandshakeOutcome {
    bool completed = false;  // both sides finished the handshake
    long verifyResult = -1;  // the client's verify result afterwards
    bool Trusted() const { return completed && verifyResult == X509_V_OK; }
};

inline HandshakeOutcome RunHandshake(RecordingVerifier& verifier, const TestCertificate& cert, const TestKey& key,
                                     const std::vector<const TestCertificate*>& chain = {}) {
    using CtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
    using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;
    CtxPtr clientContext(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    CtxPtr serverContext(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    if (!verifier.cipherList.empty()) SSL_CTX_set_cipher_list(clientContext.get(), verifier.cipherList.c_str());
    if (!verifier.caInfoCalls.empty() && verifier.caInfoCalls.back()) {
        SSL_CTX_load_verify_file(clientContext.get(), verifier.caInfoCalls.back()->c_str());
    }
    if (!verifier.PrepareSslContext(clientContext.get())) return {};
    SSL_CTX_use_certificate(serverContext.get(), cert.Get());
    SSL_CTX_use_PrivateKey(serverContext.get(), key.Get());
    for (const TestCertificate* extra : chain) SSL_CTX_add1_chain_cert(serverContext.get(), extra->Get());

    SslPtr client(SSL_new(clientContext.get()), &SSL_free);
    SslPtr server(SSL_new(serverContext.get()), &SSL_free);
    BIO* clientBio = nullptr;
    BIO* serverBio = nullptr;
    BIO_new_bio_pair(&clientBio, 0, &serverBio, 0);
    SSL_set_bio(client.get(), clientBio, clientBio);
    SSL_set_bio(server.get(), serverBio, serverBio);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());

    HandshakeOutcome outcome;
    bool clientDone = false;
    bool serverDone = false;
    for (int round = 0; round < 20 && !(clientDone && serverDone); ++round) {
        for (auto [ssl, done] : {std::pair{client.get(), &clientDone}, std::pair{server.get(), &serverDone}}) {
            if (*done) continue;
            const int result = SSL_do_handshake(ssl);
            if (result == 1) {
                *done = true;
                continue;
            }
            const int error = SSL_get_error(ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                outcome.verifyResult = SSL_get_verify_result(client.get());
                return outcome;
            }
        }
    }
    outcome.completed = clientDone && serverDone;
    outcome.verifyResult = SSL_get_verify_result(client.get());
    return outcome;
}
