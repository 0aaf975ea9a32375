#include "common/transport/ConnectionOptions.h"

#include "common/core/Config.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

ConnectionOptions LoadFrom(const std::string& serverKeys, bool withAuthentication = true) {
    return ConnectionOptions::Load(Config("[server]\n" + serverKeys), withAuthentication);
}

TEST(ConnectionOptionsTest, DefaultRecord) {
    const ConnectionOptions options;
    EXPECT_EQ(options._host, "");
    EXPECT_EQ(options._port, 0);
    EXPECT_TRUE(options._ssl);
    EXPECT_EQ(options._acceptMode, 0);
    EXPECT_EQ(options._reconnect, 30);
    EXPECT_FALSE(options._authenticate);
    EXPECT_FALSE(options._honorTimestamp);
}

TEST(ConnectionOptionsTest, ChoosesThePortWhenNoneIsUsable) {
    struct Case {
        const char* name;
        std::string keys;
        int32_t port;
        bool warned;
    };
    const Case cases[] = {
        {"missing with SSL", "hostname=h\n", 9543, true},
        {"missing without SSL", "hostname=h\nssl=no\n", 9000, true},
        {"zero", "port=0\n", 9543, true},
        {"above range", "port=65536\nssl=no\n", 9000, true},
        {"not a number", "port=abc\n", 9543, true},
        {"given", "port=1234\n", 1234, false},
        {"highest", "port=65535\n", 65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const ConnectionOptions options = LoadFrom(c.keys);
        EXPECT_EQ(options._port, c.port);
        const std::string warning =
            "Config param server.port is not specified. Using default: " + std::to_string(c.port);
        EXPECT_EQ(log.Count(warning), c.warned ? 1u : 0u);
    }
}

TEST(ConnectionOptionsTest, StripsBracketsOfIPv6LiteralsOnly) {
    struct Case {
        const char* hostname;
        const char* host;
    };
    const Case cases[] = {
        {"[::1]", "::1"},
        {"[fe80::1:2]", "fe80::1:2"},
        {"[not-an-address]", "[not-an-address]"},
        {"[]", "[]"},
        {"[127.0.0.1]", "[127.0.0.1]"},
        {"::1", "::1"},
        {"logs.example.net", "logs.example.net"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostname);
        EXPECT_EQ(LoadFrom(std::string("hostname=") + c.hostname + "\n")._host, c.host);
    }
}

TEST(ConnectionOptionsTest, KeepsANonAsciiHostAsUtf8) {
    // Cutting each character to its low byte would name another host.
    EXPECT_EQ(LoadFrom("hostname=b\xC3\xBC"
                       "cher.example\n")
                  ._host,
              "b\xC3\xBC"
              "cher.example");
    EXPECT_EQ(LoadFrom("hostname=\xE6\x97\xA5\xE6\x9C\xAC.jp\n")._host, "\xE6\x97\xA5\xE6\x9C\xAC.jp");
}

TEST(ConnectionOptionsTest, AcceptModeFromTheTwoSwitches) {
    struct Case {
        const char* keys;
        int32_t mode;
    };
    const Case cases[] = {
        {"", 0},
        {"ssl_accept_any_trusted=yes\n", 1},
        {"ssl_accept_any=yes\n", 2},
        {"ssl_accept_any=yes\nssl_accept_any_trusted=yes\n", 2},
        {"ssl_accept_any=no\nssl_accept_any_trusted=no\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(LoadFrom(c.keys)._acceptMode, c.mode);
    }
}

TEST(ConnectionOptionsTest, ReadsEveryKey) {
    const ConnectionOptions options = LoadFrom(
        "hostname=logs.example.net\nport=8443\nssl=yes\nssl_cn=Caf\xC3\xA9\nssl_ca_path=/etc/ca \xC3\xA9.pem\n"
        "reconnect=5\nauthenticate=yes\nusername=\xC3\xBCser\npassword=p\xC3\xA4ss\nhonor_timestamp=yes\n");
    EXPECT_EQ(options._host, "logs.example.net");
    EXPECT_EQ(options._port, 8443);
    EXPECT_TRUE(options._ssl);
    EXPECT_EQ(options._sslCn, "Caf\xC3\xA9");
    EXPECT_EQ(options._sslCaPath, L"/etc/ca \u00e9.pem");
    EXPECT_EQ(options._reconnect, 5);
    EXPECT_TRUE(options._authenticate);
    EXPECT_EQ(options._username, "\xC3\xBCser");
    EXPECT_EQ(options._password, "p\xC3\xA4ss");
    EXPECT_TRUE(options._honorTimestamp);
}

TEST(ConnectionOptionsTest, WithoutTheAuthenticationFlagThoseKeysKeepTheirDefaults) {
    const ConnectionOptions options =
        LoadFrom("authenticate=yes\nusername=u\npassword=p\nhonor_timestamp=yes\nreconnect=7\n", false);
    EXPECT_FALSE(options._authenticate);
    EXPECT_EQ(options._username, "");
    EXPECT_EQ(options._password, "");
    EXPECT_FALSE(options._honorTimestamp);
    EXPECT_EQ(options._reconnect, 7);
}

TEST(ConnectionOptionsTest, NeverLogsTheCredentials) {
    LogCapture log(2);
    LoadFrom("username=secret-user-name\npassword=secret-password-text\nauthenticate=yes\n");
    EXPECT_FALSE(log.Contains("secret-user-name"));
    EXPECT_FALSE(log.Contains("secret-password-text"));
}

TEST(ConnectionOptionsTest, EqualityIgnoresOnlyTheCaseOfTheHost) {
    ConnectionOptions a;
    a._host = "Logs.Example.NET";
    a._port = 9543;
    ConnectionOptions b = a;
    b._host = "logs.example.net";
    EXPECT_TRUE(a == b);

    struct Case {
        const char* name;
        void (*change)(ConnectionOptions&);
    };
    const Case cases[] = {
        {"host", [](ConnectionOptions& o) { o._host = "other"; }},
        {"port", [](ConnectionOptions& o) { o._port = 1; }},
        {"ssl", [](ConnectionOptions& o) { o._ssl = false; }},
        {"accept mode", [](ConnectionOptions& o) { o._acceptMode = 1; }},
        {"ssl_cn", [](ConnectionOptions& o) { o._sslCn = "x"; }},
        {"ca path", [](ConnectionOptions& o) { o._sslCaPath = L"x"; }},
        {"reconnect", [](ConnectionOptions& o) { o._reconnect = 31; }},
        {"authenticate", [](ConnectionOptions& o) { o._authenticate = true; }},
        {"user name", [](ConnectionOptions& o) { o._username = "x"; }},
        {"password", [](ConnectionOptions& o) { o._password = "x"; }},
        {"honour timestamp", [](ConnectionOptions& o) { o._honorTimestamp = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionOptions changed = b;
        c.change(changed);
        EXPECT_FALSE(changed == b);
        EXPECT_TRUE(changed != b);
    }
    ConnectionOptions upper = b;
    upper._sslCn = "NAME";
    b._sslCn = "name";
    EXPECT_FALSE(upper == b);
}

}  // namespace
