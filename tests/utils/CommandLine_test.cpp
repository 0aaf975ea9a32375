#include "common/utils/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { g_commandLineOptions.clear(); }
    void TearDown() override { g_commandLineOptions.clear(); }

    // Parses the words as they would follow the program path.
    static void Parse(const std::vector<std::wstring>& words) {
        std::vector<const wchar_t*> argv{L"/opt/importer"};
        for (const auto& word : words) {
            argv.push_back(word.c_str());
        }
        ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    }

    template <typename Call>
    static std::string ErrorOf(Call call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "<no error>";
    }
};

TEST_F(CommandLineTest, BuildsTheTableFromWords) {
    struct Case {
        const char* name;
        std::vector<std::wstring> words;
        CommandLineOptions expected;
    };
    const Case cases[] = {
        {"no arguments", {}, {}},
        {"options with values",
         {L"--source", L"/data/bundle.zip", L"--debug_level", L"2"},
         {{L"source", {L"/data/bundle.zip"}}, {L"debug_level", {L"2"}}}},
        {"option without values before another",
         {L"--no_ssl", L"--port", L"9000"},
         {{L"no_ssl", {}}, {L"port", {L"9000"}}}},
        {"several values", {L"--tags", L"a", L"b"}, {{L"tags", {L"a", L"b"}}}},
        {"names are case-sensitive", {L"--Source", L"--source"}, {{L"Source", {}}, {L"source", {}}}},
        {"single hyphen and empty word are values", {L"--port", L"-", L""}, {{L"port", {L"-", L""}}}},
        {"equals sign is part of the name", {L"--port=9000"}, {{L"port=9000", {}}}},
        {"two hyphens alone name the empty option", {L"--", L"x"}, {{L"", {L"x"}}}},
        {"non-ASCII name and value", {L"--n\u00E4me", L"\U0001F600"}, {{L"n\u00E4me", {L"\U0001F600"}}}},
    };
    for (const auto& c : cases) {
        g_commandLineOptions = {{L"stale", {L"old"}}};
        Parse(c.words);
        EXPECT_EQ(g_commandLineOptions, c.expected) << c.name;
    }
}

TEST_F(CommandLineTest, SyntaxErrorsNameTheOffendingWordAndKeepTheOldTable) {
    struct Case {
        std::vector<std::wstring> words;
        std::string message;
    };
    const Case cases[] = {
        {{L"source"}, "-- expected before \"source\"."},
        {{L"--port", L"-1"}, "-- expected before \"-1\"."},
        {{L"-x"}, "-- expected before \"-x\"."},
        {{L"-"}, "-- expected before \"-\"."},
        {{L""}, "-- expected before \"\"."},
        {{L"--a", L"-b\u00E9"}, "-- expected before \"-b\xC3\xA9\"."},
        {{L"--source", L"x", L"--source", L"y"}, "Duplicated parameter."},
        {{L"--", L"--"}, "Duplicated parameter."},
    };
    const CommandLineOptions earlier = {{L"server", {L"logs.example.net"}}};
    for (const auto& c : cases) {
        g_commandLineOptions = earlier;
        EXPECT_EQ(ErrorOf([&] { Parse(c.words); }), c.message);
        EXPECT_EQ(g_commandLineOptions, earlier) << c.message;
    }
}

TEST_F(CommandLineTest, AcceptsAMutableArgumentVector) {
    wchar_t program[] = L"importer";
    wchar_t option[] = L"--source";
    wchar_t value[] = L"x";
    wchar_t* argv[] = {program, option, value, nullptr};
    ParseCommandLine(3, argv);
    EXPECT_EQ(GetOptionValue(L"source"), L"x");
}

TEST_F(CommandLineTest, AccessorsAnswerFromTheTable) {
    Parse({L"--no_ssl", L"--tags", L"a", L"b", L"--port", L"9000"});

    EXPECT_TRUE(IsOptionSet(L"no_ssl"));
    EXPECT_TRUE(IsOptionSet(L"tags"));
    EXPECT_FALSE(IsOptionSet(L"Tags"));
    EXPECT_FALSE(IsOptionSet(L"missing"));

    EXPECT_FALSE(OptionHasValues(L"no_ssl"));
    EXPECT_TRUE(OptionHasValues(L"tags"));

    EXPECT_EQ(GetOptionValue(L"tags", 0), L"a");
    EXPECT_EQ(GetOptionValue(L"tags", 1), L"b");
    EXPECT_EQ(GetOptionValue(L"port"), L"9000");

    EXPECT_THAT(GetOptionNames(), ::testing::ElementsAre(L"no_ssl", L"port", L"tags"));
}

TEST_F(CommandLineTest, AccessorErrors) {
    Parse({L"--no_ssl", L"--tags", L"a", L"b"});
    EXPECT_EQ(ErrorOf([] { OptionHasValues(L"missing"); }), "The specified option is not set: missing");
    EXPECT_EQ(ErrorOf([] { GetOptionValue(L"miss\u00E9", 0); }), "The specified option is not set: miss\xC3\xA9");
    EXPECT_EQ(ErrorOf([] { GetOptionValue(L"no_ssl", 5); }), "Value not found for the specified option: no_ssl");
    EXPECT_EQ(ErrorOf([] { GetOptionValue(L"tags", 2); }), "\"tags\" option does not have 2-th value.");
}

TEST_F(CommandLineTest, EmptyTableAnswersNothingSet) {
    Parse({});
    EXPECT_FALSE(IsOptionSet(L""));
    EXPECT_FALSE(IsOptionSet(L"source"));
    EXPECT_TRUE(GetOptionNames().empty());
}

}  // namespace
