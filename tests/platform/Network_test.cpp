#include "common/platform/Network.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace {

TEST(NetworkTest, RecognisesAddressLiterals) {
    struct Case {
        const char* text;
        bool ipv6;
        bool ip;
    };
    const Case cases[] = {
        {"::1", true, true},         {"fe80::1:2", true, true}, {"2001:db8::ffff:1.2.3.4", true, true},
        {"127.0.0.1", false, true},  {"[::1]", false, false},   {"::1%eth0", false, false},
        {"localhost", false, false}, {"1.2.3", false, false},   {"", false, false},
        {"::1 ", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::IsIPv6Literal(c.text), c.ipv6);
        EXPECT_EQ(platform::IsIPAddressLiteral(c.text), c.ip);
    }
}

TEST(NetworkTest, BrokenPipeNoLongerEndsTheProcess) {
    platform::IgnoreBrokenPipeSignal();
    platform::IgnoreBrokenPipeSignal();
    struct sigaction current = {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

}  // namespace
