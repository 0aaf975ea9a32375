// The entry point's helpers and its option checks inside the test process: the options tree
// they build from a command line, the prompts they answer from redirected input, and the text
// rules for quotes, trailing slashes, option names and the debug level.
#include "importer/sbimporter.h"

#include "common/core/Config.h"
#include "common/platform/ConsoleInput.h"
#include "common/utils/CommandLine.h"
#include "common/utils/StringConv.h"
#include "importer/ConsolePrompts.h"
#include "tests/platform/ConsoleTestIo.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(EntryPointTextTest, StripQuotesRemovesOneMatchingPair) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\"alice\"", L"alice"},
        {L"'alice'", L"alice"},
        {L"\"al ice\"", L"al ice"},
        {L"''x''", L"'x'"},
        {L"\"\"", L""},
        {L"\"alice'", L"\"alice'"},
        {L"\"alice", L"\"alice"},
        {L"alice\"", L"alice\""},
        {L"\"", L"\""},
        {L"'", L"'"},
        {L"", L""},
    };
    for (const auto& [text, expected] : cases) {
        std::wstring value = text;
        StripQuotes(value);
        EXPECT_EQ(value, expected) << wstring_to_utf8(text);
    }
}

TEST(EntryPointTextTest, StripTrailingSlashesKeepsRootsAndDriveRoots) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"/logs/", L"/logs"}, {L"/logs//\\/", L"/logs"}, {L"logs", L"logs"},    {L"/", L"/"},   {L"//", L"/"},
        {L"\\", L"\\"},        {L"C:\\", L"C:\\"},        {L"C:\\\\/", L"C:\\"}, {L"C:", L"C:"}, {L"", L""},
    };
    for (const auto& [text, expected] : cases) {
        std::wstring value = text;
        StripTrailingSlashes(value);
        EXPECT_EQ(value, expected) << wstring_to_utf8(text);
    }
}

TEST(EntryPointTextTest, DebugLevelReadsAsTheDecimalConversionDoes) {
    const std::pair<std::wstring, int32_t> values[] = {
        {L"2", 2},
        {L"2x", 2},
        {L" \t+7", 7},
        {L"-1", -1},
        {L"0", 0},
        {L"0x10", 0},
        {L"2147483647", INT32_MAX},
        {L"-2147483648", INT32_MIN},
    };
    for (const auto& [text, expected] : values) EXPECT_EQ(ParseDebugLevel(text), expected) << wstring_to_utf8(text);

    const std::pair<std::wstring, std::string> errors[] = {
        {L"x", "invalid stoi argument"},
        {L"", "invalid stoi argument"},
        {L" ", "invalid stoi argument"},
        {L"+", "invalid stoi argument"},
        {L"2147483648", "stoi argument out of range"},
        {L"-2147483649", "stoi argument out of range"},
        {L"99999999999999999999999", "stoi argument out of range"},
    };
    for (const auto& [text, message] : errors) {
        try {
            ParseDebugLevel(text);
            ADD_FAILURE() << wstring_to_utf8(text) << " was accepted";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), message) << wstring_to_utf8(text);
        }
    }
}

TEST(EntryPointTextTest, OptionNamesAreTheThirteenExactly) {
    const std::vector<std::wstring> all{
        L"debug_level", L"help",   L"honor_timestamp", L"logdir",      L"manifest", L"no_ssl",  L"password",
        L"port",        L"server", L"source",          L"ssl_ca_path", L"tags",     L"username"};
    std::wstring unknown = L"unchanged";
    EXPECT_TRUE(CheckOptionNames(all, unknown));
    EXPECT_EQ(unknown, L"unchanged");

    const std::pair<std::vector<std::wstring>, std::wstring> cases[] = {
        {{L"Source", L"source"}, L"Source"},
        {{L"server", L"sources", L"zz"}, L"sources"},
        {{L""}, L""},
        {{L"port=9000"}, L"port=9000"},
    };
    for (const auto& [names, first] : cases) {
        EXPECT_FALSE(CheckOptionNames(names, unknown));
        EXPECT_EQ(unknown, first);
    }
}

// What the checks put into the options tree and the run settings for a command line whose
// paths are all usable.
TEST(EntryPointOptionsTest, CommandLineBecomesTheServerKeys) {
    TempTree tree;
    const std::string bundle = tree.Write("bundle/a.log").parent_path().native();
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after --source <bundle>
        std::string typed;              // redirected input for the prompts
        std::map<std::string, std::string> keys;
        std::string console;
        int32_t debugLevel = 0;
        bool honor = false;
        std::string tags = "";
    };
    const Case cases[] = {
        {"plain connection",
         {"--server", "logs.example", "--no_ssl"},
         "",
         {{"hostname", "logs.example"}, {"ssl", "no"}},
         ""},
        {"port as typed, CA bundle, first values only",
         {"--server", "h1", "h2", "--port", "95x", "1", "--ssl_ca_path", "/ca.pem"},
         "",
         {{"hostname", "h1"}, {"port", "95x"}, {"ssl", "yes"}, {"ssl_ca_path", "/ca.pem"}},
         ""},
        {"user name in quotes, password typed with its quotes",
         {"--server", "h", "--username", "\"al ice\""},
         "'pw'\nnext\n",
         {{"hostname", "h"}, {"ssl", "yes"}, {"authenticate", "yes"}, {"username", "al ice"}, {"password", "'pw'"}},
         "Enter password for the connection:\n"},
        {"password alone asks for the user name",
         {"--server", "h", "--password", "'s3cret"},
         "bob\r\n",
         {{"hostname", "h"}, {"ssl", "yes"}, {"authenticate", "yes"}, {"username", "bob"}, {"password", "'s3cret"}},
         "Enter username for the connection:\n"},
        {"honour timestamp asks for both",
         {"--server", "h", "--honor_timestamp", "ignored"},
         "u\np\n",
         {{"hostname", "h"}, {"ssl", "yes"}, {"authenticate", "yes"}, {"username", "u"}, {"password", "p"}},
         "Enter username for the connection:\nEnter password for the connection:\n",
         0,
         true},
        {"input that ends answers with empty lines",
         {"--server", "h", "--honor_timestamp"},
         "",
         {{"hostname", "h"}, {"ssl", "yes"}, {"authenticate", "yes"}, {"username", ""}, {"password", ""}},
         "Enter username for the connection:\nEnter password for the connection:\n",
         0,
         true},
        {"debug level and tags",
         {"--server", "h", "--debug_level", " -3", "--tags", "{\"a\":1}"},
         "",
         {{"hostname", "h"}, {"ssl", "yes"}},
         "",
         -3,
         false,
         "{\"a\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> wide{L"orvane-importer", L"--source", utf8_to_wstring(bundle)};
        for (const std::string& arg : c.args) wide.push_back(utf8_to_wstring(arg));
        std::vector<const wchar_t*> argv;
        for (const std::wstring& arg : wide) argv.push_back(arg.c_str());
        ParseCommandLine(static_cast<int>(argv.size()), argv.data());

        TestPipe input;
        input.Write(c.typed);
        input.CloseWrite();
        const int previousInput = platform::SetConsoleInputForTesting(input.ReadEnd());
        ConsoleCapture console;
        RunSettings settings;
        settings.logFolder = utf8_to_wstring((tree / "log").native());
        Config options("");
        const int result = ValidateOptions(settings, options);
        platform::SetConsoleInputForTesting(previousInput);

        EXPECT_EQ(result, 0);
        std::map<std::string, std::string> keys;
        for (const auto& [key, value] : options.GetTree().get_child(L"server")) {
            keys[wstring_to_utf8(key)] = wstring_to_utf8(value.data());
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(options.GetTree().size(), 1u);
        EXPECT_EQ(console.Text(), c.console);
        EXPECT_EQ(settings.sourcePath, utf8_to_wstring(bundle));
        EXPECT_EQ(settings.manifestPath, L"");
        EXPECT_EQ(settings.debugLevel, c.debugLevel);
        EXPECT_EQ(settings.honorTimestamp, c.honor);
        EXPECT_EQ(settings.tags, utf8_to_wstring(c.tags));
        EXPECT_TRUE(boost::filesystem::is_directory(tree / "log"));
    }
}

// An interrupt that came before the run: nothing is built (this manifest would fail) and
// nothing is printed.
TEST(EntryPointRunTest, InterruptBeforeTheRunEndsItWithExitCode3) {
    ConsoleCapture console;
    g_interrupted.store(1);
    EXPECT_EQ(::Run(L"/nonexistent", L"/nonexistent", Config(""), Config("")), 3);
    EXPECT_EQ(console.Text(), "");
}

}  // namespace
