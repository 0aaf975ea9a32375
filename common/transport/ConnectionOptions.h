// Everything the transport needs to reach and trust the ingestion server, read from the
// "server" section of a configuration (the options tree built from the command line):
//     ConnectionOptions options = ConnectionOptions::Load(config, true);
//     // options._host, options._port (9543 with SSL, 9000 without, when not given) ...
//
// Contract: Load never throws; missing, empty or invalid values fall back to their defaults as
// the configuration store reports them. The user name and the password are never logged. A
// host written as "[<IPv6 address>]" is kept without its brackets (the client adds them back
// in URLs). The host is kept as UTF-8 text, never cut to 8 bits per character.
#pragma once

#include <cstdint>
#include <string>

class Config;
struct StringParam;

struct ConnectionOptions {
    // Values of _acceptMode.
    static constexpr int32_t kAcceptNone = 0;
    static constexpr int32_t kAcceptAnyTrusted = 1;
    static constexpr int32_t kAcceptAny = 2;

    std::string _host;
    int32_t _port = 0;
    bool _ssl = true;
    int32_t _acceptMode = kAcceptNone;
    std::string _sslCn;       // UTF-8; empty: the built-in name of the verifier
    std::wstring _sslCaPath;  // CA bundle file; empty: none
    int32_t _reconnect = 30;  // connection lifetime in minutes
    bool _authenticate = false;
    std::string _username;  // UTF-8
    std::string _password;  // UTF-8
    bool _honorTimestamp = false;

    // A fresh record from the "server" keys. Without `withAuthentication` the authentication
    // fields (authenticate, username, password, honor_timestamp) keep their defaults.
    static ConnectionOptions Load(const Config& config, bool withAuthentication);
    // The wide value of one string parameter of the configuration.
    static std::wstring ReadString(const Config& config, const StringParam& param);

    // Hosts compare without regard to ASCII case, every other field exactly.
    bool operator==(const ConnectionOptions& other) const;
    bool operator!=(const ConnectionOptions& other) const { return !(*this == other); }
};
