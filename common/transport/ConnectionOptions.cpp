#include "common/transport/ConnectionOptions.h"

#include "common/core/Config.h"
#include "common/core/ConfigParams.h"
#include "common/platform/Network.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <boost/algorithm/string/predicate.hpp>

namespace {

constexpr int32_t kDefaultSslPort = 9543;
constexpr int32_t kDefaultPlainPort = 9000;

// "[addr]" becomes "addr" when addr is an IPv6 literal; anything else stays as written.
std::string StripIPv6Brackets(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner = host.substr(1, host.size() - 2);
        if (platform::IsIPv6Literal(inner)) return inner;
    }
    return host;
}

}  // namespace

std::wstring ConnectionOptions::ReadString(const Config& config, const StringParam& param) {
    return config.GetString(std::wstring(), param);
}

ConnectionOptions ConnectionOptions::Load(const Config& config, bool withAuthentication) {
    ConnectionOptions options;
    options._host = StripIPv6Brackets(wstring_to_utf8(ReadString(config, kServerHostname)));
    options._ssl = config.GetBool(kServerSsl);
    options._sslCn = wstring_to_utf8(ReadString(config, kServerSslCn));
    options._sslCaPath = ReadString(config, kServerSslCaPath);
    if (config.GetBool(kServerSslAcceptAny)) {
        options._acceptMode = kAcceptAny;
    } else if (config.GetBool(kServerSslAcceptAnyTrusted)) {
        options._acceptMode = kAcceptAnyTrusted;
    }
    options._port = config.GetInt(std::wstring(), kServerPort);
    if (options._port == 0) {
        options._port = options._ssl ? kDefaultSslPort : kDefaultPlainPort;
        LOG_WARNING << L"Config param " << kServerPort.section << L"." << kServerPort.key
                    << L" is not specified. Using default: " << options._port;
    }
    options._reconnect = config.GetInt(std::wstring(), kServerReconnect);
    if (withAuthentication) {
        options._authenticate = config.GetBool(kServerAuthenticate);
        options._username = wstring_to_utf8(ReadString(config, kServerUsername));
        options._password = wstring_to_utf8(ReadString(config, kServerPassword));
        options._honorTimestamp = config.GetBool(kServerHonorTimestamp);
    }
    return options;
}

bool ConnectionOptions::operator==(const ConnectionOptions& other) const {
    return boost::algorithm::iequals(_host, other._host) && _port == other._port && _ssl == other._ssl &&
           _acceptMode == other._acceptMode && _sslCn == other._sslCn && _sslCaPath == other._sslCaPath &&
           _reconnect == other._reconnect && _authenticate == other._authenticate && _username == other._username &&
           _password == other._password && _honorTimestamp == other._honorTimestamp;
}
