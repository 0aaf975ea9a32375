#include "common/core/Config.h"
#include "common/core/ConfigParams.h"

#include "common/utils/StringConv.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Tree = Config::Tree;

constexpr auto Verbose = ParamLogMode::Verbose;
constexpr auto Quiet = ParamLogMode::Quiet;
constexpr auto Secret = ParamLogMode::Secret;

// Records as "W text" (warning) or "T text" (trace), other severities by number.
std::vector<std::string> Logged(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& record : log.Records()) {
        const char* tag = record.severity == Logger::Warning ? "W " : record.severity == Logger::Trace ? "T " : "? ";
        out.push_back(tag + record.text);
    }
    return out;
}

const char* ModeName(ParamLogMode mode) { return mode == Verbose ? "Verbose" : mode == Quiet ? "Quiet" : "Secret"; }

TEST(ConfigSectionNameTest, AcceptsOrRejectsWithReason) {
    struct Case {
        std::wstring name;
        const char* reason;  // null: accepted
    };
    const Case cases[] = {
        {L"server", nullptr},
        {L"storage", nullptr},
        {L"logging", nullptr},
        {L" update\t", nullptr},
        {L"filelog|a", nullptr},
        {L"parser|web.access", nullptr},
        {L" winlog | a b ", nullptr},
        {L"scriptlog|x", nullptr},
        {L"common|x.y.z", nullptr},
        {L"Server", "Unknown section 'Server'."},
        {L"", "Unknown section ''."},
        {L"filelog", "Section 'filelog' should have custom name delimited by | character."},
        {L" parser ", "Section 'parser' should have custom name delimited by | character."},
        {L"server|x", "Section 'server' cannot contain | character."},
        {L"server|x|y", "Section 'server' cannot contain | character."},
        {L"unknown|x|y", "Unknown section 'unknown'."},
        {L"file log|a", "Unknown section 'file log'."},
        {L"|a", "Unknown section ''."},
        {L"filelog|a|b", "Section name can contain only one | character."},
        {L"filelog| ", "No custom name mentioned for section 'filelog'."},
        {L"filelog|", "No custom name mentioned for section 'filelog'."},
        {L"filelog|a..b", "Section custom name 'a..b' contains empty parts."},
        {L"filelog|.a", "Section custom name '.a' contains empty parts."},
        {L"filelog| a. ", "Section custom name 'a.' contains empty parts."},
        {L"filelog|.", "Section custom name '.' contains empty parts."},
        {L"filelog|a:b", "Section name cannot contain following characters: ,;:{}~!@#$%^&*()?<>[]'\"."},
        {L"x@y", "Section name cannot contain following characters: ,;:{}~!@#$%^&*()?<>[]'\"."},
        {L"Server\"", "Section name cannot contain following characters: ,;:{}~!@#$%^&*()?<>[]'\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wstring_to_utf8(c.name));
        std::wstring reason;
        const bool accepted = Config::CheckSectionName(c.name, reason);
        EXPECT_EQ(accepted, c.reason == nullptr);
        if (c.reason) {
            EXPECT_EQ(wstring_to_utf8(reason), c.reason);
        }
    }
    // Every one of the listed characters is refused.
    for (wchar_t c : std::wstring(L",;:{}~!@#$%^&*()?<>[]'\"")) {
        std::wstring reason;
        EXPECT_FALSE(Config::CheckSectionName(L"filelog|a" + std::wstring(1, c), reason)) << char(c);
    }
}

TEST(ConfigTest, ParsesWithTheSectionRules) {
    LogCapture log;
    const Config config("[Server]\nport=1\n[server]\nport=2\n[filelog|a..b]\nx=1\n[parser|web.access]\nk=v\n");
    EXPECT_THAT(
        log.Messages(),
        ElementsAre("INI parser Error at line: 1. Unknown section 'Server'., ignoring line.",
                    "INI parser Error: Line 2 is out of section, ignoring line.",
                    "INI parser Error at line: 5. Section custom name 'a..b' contains empty parts., ignoring line.",
                    "INI parser Error: Line 6 is out of section, ignoring line."));
    const Tree* parser = Config::FindChild(config.GetTree(), L"parser");
    ASSERT_NE(parser, nullptr);
    const Tree* access = Config::FindChild(*parser, L"web.access");
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->get<std::wstring>(L"k"), L"v");
    EXPECT_EQ(config.GetTree().size(), 2u);
}

TEST(ConfigTest, InvalidUtf8BytesAreDropped) {
    LogCapture log;
    const Config config("[ser\xFFver]\nhost\xC3name=a\xE2\x82z\n");
    EXPECT_EQ(config.GetString(L"", StringParam{L"server", L"hostname", L"", Quiet}), L"az");
}

struct GetterCase {
    const char* name;
    std::string ini;
    std::wstring custom;
    ParamLogMode mode;
    std::wstring expected;  // the value as text
    std::vector<std::string> logged;
};

TEST(ConfigGetIntTest, ReturnsValueOrDefaultAndLogsByMode) {
    const GetterCase cases[] = {
        {"no section", "", L"", Verbose, L"7", {"W Cannot find section for logging.level in config. Using default: 7"}},
        {"no section", "", L"", Quiet, L"7", {}},
        {"no section", "", L"", Secret, L"7", {}},
        {"no custom section",
         "[logging]\nlevel=3",
         L"a",
         Quiet,
         L"7",
         {"W Cannot find section for logging|a.level in config. Using default: 7"}},
        {"no custom section",
         "[logging]\nlevel=3",
         L"a",
         Secret,
         L"7",
         {"W Cannot find section for logging|a.level in config. Using default: 7"}},
        {"no key",
         "[logging]\nx=1",
         L"",
         Verbose,
         L"7",
         {"T Configuration key logging.level is not specified. Using default: 7"}},
        {"no key", "[logging]\nx=1", L"", Quiet, L"7", {}},
        {"no key", "[logging]\nx=1", L"", Secret, L"7", {}},
        {"not a number",
         "[logging]\nlevel=abc",
         L"",
         Verbose,
         L"7",
         {"W Wrong value is specified for config param logging.level. The value should be an integer in range (1,9)"
          ". Using default: 7"}},
        {"not a number",
         "[logging]\nlevel=abc",
         L"",
         Quiet,
         L"7",
         {"W Wrong value is specified for config param logging.level. The value should be an integer in range (1,9)"}},
        {"not a number",
         "[logging]\nlevel=abc",
         L"",
         Secret,
         L"7",
         {"W Wrong value is specified for config param logging.level. The value should be an integer in range (1,9)"}},
        {"empty", "[logging]\nlevel=", L"", Verbose, L"7", {"W Config param logging.level is empty. Using default: 7"}},
        {"empty", "[logging]\nlevel=", L"", Quiet, L"7", {"W Config param logging.level is empty"}},
        {"empty", "[logging]\nlevel=", L"", Secret, L"7", {"W Config param logging.level is empty"}},
        {"above",
         "[logging]\nlevel=10",
         L"",
         Verbose,
         L"7",
         {"W Config param logging.level = 10 is out of range (1,9). Using default: 7"}},
        {"above", "[logging]\nlevel=10", L"", Quiet, L"7", {"W Config param logging.level = 10 is out of range (1,9)"}},
        {"above", "[logging]\nlevel=10", L"", Secret, L"7", {"W Config param logging.level is out of range (1,9)"}},
        {"below", "[logging]\nlevel=-3", L"", Quiet, L"7", {"W Config param logging.level = -3 is out of range (1,9)"}},
        {"lowest", "[logging]\nlevel=1", L"", Verbose, L"1", {"T Read config param logging.level = 1"}},
        {"highest", "[logging]\nlevel=+09", L"", Quiet, L"9", {"T Read config param logging.level = 9"}},
        {"read", "[logging]\nlevel=4", L"", Secret, L"4", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + ModeName(c.mode));
        const Config config(c.ini);
        LogCapture log;
        EXPECT_EQ(config.GetInt(c.custom, IntParam{L"logging", L"level", 7, 1, 9, c.mode}), std::stoi(c.expected));
        EXPECT_THAT(Logged(log), ElementsAreArray(c.logged));
    }
}

TEST(ConfigGetIntTest, ReadsIntegersAsAClassicStream) {
    struct Case {
        std::wstring text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {L"42", true, 42},
        {L"+7", true, 7},
        {L"-0", true, 0},
        {L" \t12\r\n\v\f", true, 12},
        {L"007", true, 7},
        {L"2147483647", true, INT_MAX},
        {L"-2147483648", true, INT_MIN},
        {L"2147483648", false, 0},
        {L"-2147483649", false, 0},
        {L"99999999999999999999999999", false, 0},
        {L"1 2", false, 0},
        {L"0x10", false, 0},
        {L"1.5", false, 0},
        {L"1e3", false, 0},
        {L"+", false, 0},
        {L"-", false, 0},
        {L"- 1", false, 0},
        {L"+-1", false, 0},
        {L" ", false, 0},
        {L"\u00A012", false, 0},
        {L"\uFF11\uFF12", false, 0},
        {std::wstring(L"12\0", 3), false, 0},
    };
    const IntParam param{L"server", L"n", -5, INT_MIN, INT_MAX, Quiet};
    for (const auto& c : cases) {
        SCOPED_TRACE(wstring_to_utf8(c.text));
        Config config("");
        config.GetTree().push_back(Tree::value_type(L"server", Tree()));
        config.GetTree().back().second.push_back(Tree::value_type(L"n", Tree(c.text)));
        LogCapture log;
        EXPECT_EQ(config.GetInt(L"", param), c.ok ? c.value : -5);
        if (!c.ok) {
            EXPECT_THAT(log.Messages(), ElementsAre("Wrong value is specified for config param server.n. The value "
                                                    "should be an integer in range (-2147483648,2147483647)"));
        }
    }
}

TEST(ConfigGetStringTest, ReturnsValueOrDefaultAndLogsByMode) {
    const GetterCase cases[] = {
        {"no section",
         "",
         L"",
         Verbose,
         L"dflt",
         {"W Cannot find section for update.name in config. Using default: dflt"}},
        {"no section", "", L"", Quiet, L"dflt", {}},
        {"no section", "", L"", Secret, L"dflt", {}},
        {"no custom section",
         "[update]\nname=x",
         L"b",
         Secret,
         L"dflt",
         {"W Cannot find section for update|b.name in config. Using default: dflt"}},
        {"no key",
         "[update]\nx=1",
         L"",
         Verbose,
         L"dflt",
         {"T Configuration key update.name is not specified. Using default: dflt"}},
        {"no key", "[update]\nx=1", L"", Quiet, L"dflt", {}},
        {"empty",
         "[update]\nname=",
         L"",
         Verbose,
         L"dflt",
         {"W Config param update.name is empty. Using default: dflt"}},
        {"empty",
         "[update]\nname=",
         L"",
         Secret,
         L"dflt",
         {"W Config param update.name is empty. Using default: dflt"}},
        {"read", "[update]\nname = v a=l ", L"", Verbose, L"v a=l", {"T Read config param update.name = v a=l"}},
        {"read", "[update]\nname = v a=l ", L"", Quiet, L"v a=l", {"T Read config param update.name = v a=l"}},
        {"read", "[update]\nname = v a=l ", L"", Secret, L"v a=l", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + ModeName(c.mode));
        const Config config(c.ini);
        LogCapture log;
        EXPECT_EQ(config.GetString(c.custom, StringParam{L"update", L"name", L"dflt", c.mode}), c.expected);
        EXPECT_THAT(Logged(log), ElementsAreArray(c.logged));
    }
}

TEST(ConfigGetBoolTest, ReturnsValueOrDefaultAndLogsByMode) {
    const GetterCase cases[] = {
        {"no section", "", L"", Verbose, L"1", {"W Cannot find section for update.flag in config. Using default: yes"}},
        {"no section", "", L"", Quiet, L"1", {}},
        {"no key",
         "[update]\nx=1",
         L"",
         Verbose,
         L"1",
         {"T Configuration key update.flag is not specified. Using default: yes"}},
        {"no key", "[update]\nx=1", L"", Secret, L"1", {}},
        {"upper case yes", "[update]\nflag=YES", L"", Verbose, L"1", {"T Read config param update.flag = yes"}},
        {"mixed case no", "[update]\nflag=No", L"", Verbose, L"0", {"T Read config param update.flag = no"}},
        {"zero", "[update]\nflag=0", L"", Verbose, L"0", {"T Read config param update.flag = 0"}},
        {"one", "[update]\nflag=1", L"", Quiet, L"1", {}},
        {"no, quietly", "[update]\nflag=no", L"", Quiet, L"0", {}},
        {"no, secretly", "[update]\nflag=no", L"", Secret, L"0", {}},
        {"true is invalid",
         "[update]\nflag=true",
         L"",
         Verbose,
         L"1",
         {"W Invalid value for key 'flag' in section [update]. Only 'yes', 1, 'no' or 0 are acceptable. Using default: "
          "yes"}},
        {"true is invalid", "[update]\nflag=true", L"", Quiet, L"1", {}},
        {"empty is invalid",
         "[update]\nflag=",
         L"",
         Verbose,
         L"1",
         {"W Invalid value for key 'flag' in section [update]. Only 'yes', 1, 'no' or 0 are acceptable. Using default: "
          "yes"}},
        {"only ASCII is lower-cased", "[update]\nflag=N\xC3\x96", L"", Quiet, L"1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + ModeName(c.mode));
        const Config config(c.ini);
        LogCapture log;
        EXPECT_EQ(config.GetBool(BoolParam{L"update", L"flag", true, c.mode}), c.expected == L"1");
        EXPECT_THAT(Logged(log), ElementsAreArray(c.logged));
    }
}

TEST(ConfigReadBoolTest, LogFlagAndModeDecideWhatIsLogged) {
    const Config config("[filelog|a.b]\nenabled=NO\nbad=maybe\n");
    const Tree& section = *Config::FindChild(*Config::FindChild(config.GetTree(), L"filelog"), L"a.b");
    struct Case {
        const wchar_t* key;
        ParamLogMode mode;
        bool logFlag;
        bool expected;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {L"enabled", Quiet, true, false, {"T Read config param filelog|a.b.enabled = no"}},
        {L"enabled", Secret, true, false, {}},
        {L"enabled", Verbose, false, false, {}},
        {L"missing",
         Verbose,
         false,
         true,
         {"T Configuration key filelog|a.b.missing is not specified. Using default: yes"}},
        {L"missing", Quiet, true, true, {}},
        {L"bad",
         Secret,
         true,
         true,
         {"W Invalid value for key 'bad' in section [filelog|a.b]. Only 'yes', 1, 'no' or 0 are acceptable. Using "
          "default: yes"}},
        {L"bad", Verbose, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wstring_to_utf8(c.key) + " " + ModeName(c.mode));
        LogCapture log;
        EXPECT_EQ(Config::ReadBool(BoolKey{c.key, true, c.mode}, section, L"filelog|a.b", c.logFlag), c.expected);
        EXPECT_THAT(Logged(log), ElementsAreArray(c.logged));
    }
}

TEST(ConfigTest, ServerDescriptorsBehaveAsConfigured) {
    {
        const Config config("[server]\nport=70000\nusername=\nssl=YES\n");
        LogCapture log;
        EXPECT_EQ(config.GetInt(L"", kServerPort), 0);
        EXPECT_EQ(config.GetInt(L"", kServerReconnect), 30);
        EXPECT_EQ(config.GetString(L"", kServerUsername), L"");
        EXPECT_TRUE(config.GetBool(kServerSsl));
        EXPECT_EQ(config.GetString(L"", kServerHostname), L"localhost");
        EXPECT_THAT(Logged(log),
                    ElementsAre("W Config param server.port = 70000 is out of range (1,65535)",
                                "T Configuration key server.reconnect is not specified. Using default: 30",
                                "W Config param server.username is empty. Using default: ",
                                "T Read config param server.ssl = yes",
                                "T Configuration key server.hostname is not specified. Using default: localhost"));
    }
    {
        const Config config("[server]\nport=abc\nssl=true\n");
        LogCapture log;
        EXPECT_EQ(config.GetInt(L"", kServerPort), 0);
        EXPECT_TRUE(config.GetBool(kServerSsl));
        EXPECT_THAT(Logged(log),
                    ElementsAre("W Wrong value is specified for config param server.port. The value should be an "
                                "integer in range (1,65535)",
                                "W Invalid value for key 'ssl' in section [server]. Only 'yes', 1, 'no' or 0 are "
                                "acceptable. Using default: yes"));
    }
    {
        const Config config("[storage]\nsync_mode=on\n");
        LogCapture log;
        EXPECT_EQ(config.GetInt(L"", kServerReconnect), 30);
        EXPECT_EQ(config.GetInt(L"", kServerPort), 0);
        EXPECT_FALSE(config.GetBool(kServerAuthenticate));
        EXPECT_THAT(Logged(log),
                    ElementsAre("W Cannot find section for server.reconnect in config. Using default: 30"));
    }
}

TEST(ConfigTest, SecretValuesNeverReachTheLog) {
    LogCapture log;
    const Config config(
        "[server]\nusername=alice-9f3\npassword=pw-4711-secret\npassword=pw-other-8812\n"
        "[scriptlog|job]\nscript=run-7c1b.sh\nlaunch_interval=2000000001\nevent_marker=mark-5e2a\n");
    EXPECT_EQ(config.GetString(L"", kServerUsername), L"alice-9f3");
    EXPECT_EQ(config.GetString(L"", kServerPassword), L"pw-4711-secret");
    EXPECT_EQ(config.GetString(L"job", kScriptlogScript), L"run-7c1b.sh");
    EXPECT_EQ(config.GetString(L"job", kScriptlogEventMarker), L"mark-5e2a");
    EXPECT_EQ(config.GetInt(L"job", kScriptlogLaunchInterval), 60);
    EXPECT_EQ(config.GetInt(L"", kScriptlogLaunchInterval), 60);
    EXPECT_THAT(log.Messages(), ElementsAre("INI parser Error: duplicate key 'password' on line 4, ignoring line.",
                                            "Config param scriptlog.launch_interval is out of range (1,2000000000)"));
    for (const char* secret : {"alice-9f3", "pw-4711", "pw-other", "run-7c1b", "mark-5e2a", "2000000001"}) {
        EXPECT_FALSE(log.Contains(secret)) << secret;
    }
}

TEST(ConfigTest, DottedNamesAreSingleKeys) {
    Config config("[filelog|a.b]\nport=5\n[filelog|a]\nx=1\n[parser|web.access]\nname=v\n");
    // A node path a -> b that a dotted lookup would find instead.
    Tree& filelog = *Config::FindChild(config.GetTree(), L"filelog");
    Config::FindChild(filelog, L"a")->push_back(Tree::value_type(L"b", Tree()));
    Config::FindChild(filelog, L"a")->back().second.push_back(Tree::value_type(L"port", Tree(L"6")));

    LogCapture log;
    const IntParam port{L"filelog", L"port", 1, 1, 100, Quiet};
    EXPECT_EQ(config.GetInt(L"a.b", port), 5);
    EXPECT_EQ(config.GetString(L"web.access", StringParam{L"parser", L"name", L"d", Quiet}), L"v");
    EXPECT_EQ(config.GetString(L"web", StringParam{L"parser", L"name", L"d", Quiet}), L"d");

    // Keys and section names written by a holder may hold dots too.
    config.GetTree().push_back(Tree::value_type(L"x.y", Tree()));
    config.GetTree().back().second.push_back(Tree::value_type(L"a.b", Tree(L"yes")));
    EXPECT_TRUE(config.GetBool(BoolParam{L"x.y", L"a.b", false, Quiet}));
    EXPECT_EQ(config.GetString(L"", StringParam{L"x", L"y.a.b", L"d", Quiet}), L"d");
    EXPECT_THAT(log.Messages(), ElementsAre("Read config param filelog.port = 5", "Read config param parser.name = v",
                                            "Cannot find section for parser|web.name in config. Using default: d"));
}

TEST(ConfigTest, FirstChildOfANameCounts) {
    LogCapture log;
    Config config("[server]\nhostname=one\n");
    Tree& server = *Config::FindChild(config.GetTree(), L"server");
    // Added before and after the parsed key: the node's own order decides, not insertion order.
    server.push_back(Tree::value_type(L"hostname", Tree(L"last")));
    server.push_front(Tree::value_type(L"hostname", Tree(L"first")));
    EXPECT_EQ(config.GetString(L"", kServerHostname), L"first");
    EXPECT_EQ(Config::FindChild(config.GetTree(), L"nothing"), nullptr);
}

TEST(ConfigTest, CustomNameParent) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"filelog|a.b.c", L"a.b"},    {L"parser|x", L""}, {L"x.y", L"x"}, {L"filelog| a.b ", L"a"},
        {L"parser| web . x", L"web "}, {L"", L""},
    };
    for (const auto& [name, parent] : cases) EXPECT_EQ(GetCustomNameParent(name), parent) << wstring_to_utf8(name);
}

}  // namespace
