#include "common/platform/SystemInfo.h"

#include <sys/utsname.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

namespace {

TEST(SystemInfoTest, ParsesOsReleaseValues) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"double quotes", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"single quotes", "PRETTY_NAME='Alpine \"edge\"'\n", "Alpine \"edge\""},
        {"unquoted", "PRETTY_NAME=Plain\n", "Plain"},
        {"escapes in double quotes", "PRETTY_NAME=\"a \\\"b\\\" \\$c \\\\d \\n\"\n", "a \"b\" $c \\d \\n"},
        {"comments and blank lines skipped", "# PRETTY_NAME=\"no\"\n\n  PRETTY_NAME=\"yes\"\n", "yes"},
        {"key is matched whole", "PRETTY_NAME_X=\"no\"\nX_PRETTY_NAME=\"no\"\n", ""},
        {"last assignment wins", "PRETTY_NAME=\"one\"\nPRETTY_NAME=\"two\"\n", "two"},
        {"CRLF line ends", "PRETTY_NAME=\"Win\"\r\nNAME=x\r\n", "Win"},
        {"no final line end", "PRETTY_NAME=\"End\"", "End"},
        {"empty value", "PRETTY_NAME=\n", ""},
        {"absent", "NAME=\"Debian\"\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ParseOsReleaseValue(c.text, "PRETTY_NAME"), c.expected) << c.name;
    }
}

TEST(SystemInfoTest, ErrorTextIsTheSystemMessage) {
    EXPECT_EQ(platform::GetErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(platform::GetErrorText(EIO), "Input/output error");
}

TEST(SystemInfoTest, ShortHostNameIsTheNodeName) {
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    std::string name;
    ASSERT_TRUE(platform::GetShortHostName(name));
    EXPECT_EQ(name, names.nodename);
}

TEST(SystemInfoTest, ExecutablePathNamesThisProgram) {
    std::string path;
    int error = 0;
    ASSERT_TRUE(platform::GetExecutablePath(path, error)) << error;
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
}

TEST(SystemInfoTest, SystemLogTakesFormatCharactersAsText) {
    // Passed as a format, %n would write through a garbage pointer.
    const std::string message = "100% %s %n %x done";
    const platform::SystemLogRecord record = platform::MakeSystemLogError("orva-tests", message);
    EXPECT_EQ(record.ident, "orva-tests");
    EXPECT_EQ(record.priority, LOG_ERR);
    EXPECT_STREQ(record.format, "%s");
    EXPECT_EQ(record.argument, message);
    char written[64];
    std::snprintf(written, sizeof written, record.format, record.argument.c_str());
    EXPECT_EQ(std::string(written), message);
}

}  // namespace
