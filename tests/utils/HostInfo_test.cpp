#include "common/utils/HostInfo.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

TEST(HostInfoTest, VersionText) {
    EXPECT_EQ(GetBuildNumber(), "4549831");
    EXPECT_EQ(GetVersionString(), "4.0.0.4549831");
}

class FakeResolver : public HostNameResolver {
public:
    FakeResolver(bool shortOk, std::string shortName, bool canonicalOk, std::string canonical)
        : _shortOk(shortOk),
          _short(std::move(shortName)),
          _canonicalOk(canonicalOk),
          _canonical(std::move(canonical)) {}

    bool GetShortName(std::string& name) const override {
        if (_shortOk) {
            name = _short;
        }
        return _shortOk;
    }
    bool GetCanonicalName(const std::string& host, std::string& canonical) const override {
        EXPECT_EQ(host, _short);
        if (_canonicalOk) {
            canonical = _canonical;
        }
        return _canonicalOk;
    }

private:
    bool _shortOk;
    std::string _short;
    bool _canonicalOk;
    std::string _canonical;
};

TEST(HostInfoTest, QueryHostNamePrefersCanonicalThenShortName) {
    struct Case {
        const char* name;
        FakeResolver resolver;
        std::string expected;
    };
    const Case cases[] = {
        {"canonical name", {true, "web1", true, "web1.corp.example"}, "web1.corp.example"},
        {"name does not resolve", {true, "web1", false, ""}, "web1"},
        {"host name unknown", {false, "", false, ""}, ""},
        {"bytes that are not UTF-8 dropped", {true, "h\xFFost\xC3\xA9", false, ""}, "host\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryHostName(c.resolver), c.expected) << c.name;
    }
}

TEST(HostInfoTest, RealHostNameIsNotEmpty) { EXPECT_FALSE(GetHostName().empty()); }

class HostNameCacheTest : public ::testing::Test {
protected:
    HostNameCache MakeCache() {
        return HostNameCache(
            [this] {
                ++_queries;
                if (_fail) {
                    throw std::runtime_error("lookup failed");
                }
                return "host" + std::to_string(_queries);
            },
            [this] { return _now; });
    }

    int64_t _now = 0;
    int _queries = 0;
    bool _fail = false;
};

TEST_F(HostNameCacheTest, LooksUpAgainOnlyAfterOneSecond) {
    HostNameCache cache = MakeCache();
    EXPECT_EQ(cache.Get(), "host1");  // the first call looks up even at clock time 0
    _now = 999999999;
    EXPECT_EQ(cache.Get(), "host1");
    EXPECT_EQ(_queries, 1);
    _now = 1000000000;
    EXPECT_EQ(cache.Get(), "host2");
    // The second is counted from the last lookup, not from the first.
    _now = 1999999999;
    EXPECT_EQ(cache.Get(), "host2");
    _now = 2000000000;
    EXPECT_EQ(cache.Get(), "host3");
}

TEST_F(HostNameCacheTest, FailedLookupKeepsTheOldNameUntilTheNextLookup) {
    HostNameCache cache = MakeCache();
    EXPECT_EQ(cache.Get(), "host1");
    _fail = true;
    _now = 1000000000;
    EXPECT_THROW(cache.Get(), std::runtime_error);
    _fail = false;
    _now = 1500000000;
    EXPECT_EQ(cache.Get(), "host1");
    _now = 2000000000;
    EXPECT_EQ(cache.Get(), "host3");
}

TEST(HostInfoTest, UserDomainPrefix) {
    struct Case {
        const char* value;  // nullptr: unset
        std::wstring expected;
    };
    const Case cases[] = {{"CORP", L"CORP\\"}, {nullptr, L""}, {"", L""}};
    for (const auto& c : cases) {
        if (c.value) {
            setenv("USERDOMAIN", c.value, 1);
        } else {
            unsetenv("USERDOMAIN");
        }
        EXPECT_EQ(GetUserDomainPrefix(), c.expected) << (c.value ? c.value : "(unset)");
    }
    unsetenv("USERDOMAIN");
}

TEST(HostInfoTest, FormatSystemErrorPutsTheCodeBeforeTheMessage) {
    EXPECT_EQ(FormatSystemError(EIO), L"Error Code: 5. Input/output error");
    EXPECT_EQ(FormatSystemError(ENOENT), L"Error Code: 2. No such file or directory");
}

TEST(HostInfoTest, ProcessFacts) {
    const std::wstring path = GetExecutablePath();
    EXPECT_EQ(path.substr(path.rfind(L'/') + 1), L"utils_tests");
    EXPECT_FALSE(GetCurrentUserName().empty());
    EXPECT_TRUE(InitWmi());
}

TEST(HostInfoTest, OperatingSystemTexts) {
    const std::string caption = GetOsCaption();
    EXPECT_FALSE(caption.empty());
    EXPECT_NE(caption.front(), ' ');
    EXPECT_NE(caption.back(), ' ');
    EXPECT_FALSE(GetOsArchitecture().empty());
    EXPECT_FALSE(GetOsVersion().empty());
}

}  // namespace
