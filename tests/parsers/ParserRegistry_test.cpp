#include "common/parsers/BuiltInParsers.h"

#include "common/utils/FeatureSwitch.h"

#include "tests/parsers/TestParsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

using ::testing::ElementsAreArray;
using testparsers::PairParser;

// Keeps the registry as it was before the test.
class ParserRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { _saved = GetBuiltInParsers(); }
    void TearDown() override { GetBuiltInParsers() = _saved; }

    static std::vector<std::wstring> Names() {
        std::vector<std::wstring> names;
        for (const auto& entry : GetBuiltInParsers()) names.push_back(entry.first);
        return names;
    }

private:
    ParserMap _saved;
};

TEST_F(ParserRegistryTest, HoldsEveryBuiltInParserUnderItsName) {
    // Each built-in parser is added here as it is written.
    std::vector<std::wstring> expected = {
        L"auto", L"clf", L"csv", L"kvp", L"ltsv", L"regex", L"syslog", L"timestamp",
    };
    if (IsFeatureEnabled("JSONParser_Feature")) expected.insert(expected.begin() + 3, L"json");
    RegisterBuiltInParsers();
    EXPECT_THAT(Names(), ElementsAreArray(expected));
    for (const auto& [name, parser] : GetBuiltInParsers()) EXPECT_EQ(parser->GetName(), name);

    RegisterBuiltInParsers();  // again: nothing changes, nothing throws
    EXPECT_THAT(Names(), ElementsAreArray(expected));
}

TEST_F(ParserRegistryTest, RegistrationErrors) {
    struct Case {
        std::shared_ptr<BaseParser> parser;
        const wchar_t* name;
        const char* message;
    };
    RegisterBuiltInParser(std::make_shared<PairParser>(), L"kv");
    const Case cases[] = {
        {nullptr, L"x", "Cannot register NULL parser"},
        {std::make_shared<PairParser>(), nullptr, "Cannot register unnamed parser"},
        {std::make_shared<PairParser>(), L"", "Cannot register unnamed parser"},
        {std::make_shared<PairParser>(), L"kv", "Duplicate built in parser registration"},
    };
    for (const Case& c : cases) {
        try {
            RegisterBuiltInParser(c.parser, c.name);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THAT(Names(), ElementsAreArray({L"kv"}));
    EXPECT_EQ(GetBuiltInParsers().at(L"kv")->GetName(), L"kv");
}

TEST_F(ParserRegistryTest, ParsersBehindASwitchAreRegisteredOnlyWhenItIsOn) {
    const char* variable = "QUOLLA_AGENT_TESTPARSER_FEATURE";
    const char* master = "QUOLLA_AGENT_ALL_FEATURES_ENABLED";
    const char* savedMaster = std::getenv(master);
    const std::optional<std::string> masterValue = savedMaster ? std::optional<std::string>(savedMaster) : std::nullopt;
    unsetenv(master);

    const std::vector<BuiltInParserEntry> list = {
        {L"plain", nullptr, CreateParser<PairParser>},
        {L"gated", "TestParser_Feature", CreateParser<PairParser>},
    };
    unsetenv(variable);
    RegisterBuiltInParsers(list);
    EXPECT_THAT(Names(), ElementsAreArray({L"plain"}));

    setenv(variable, " On ", 1);
    RegisterBuiltInParsers(list);
    EXPECT_THAT(Names(), ElementsAreArray({L"gated", L"plain"}));
    EXPECT_EQ(GetBuiltInParsers().at(L"gated")->GetName(), L"gated");

    unsetenv(variable);
    if (masterValue) setenv(master, masterValue->c_str(), 1);
}

TEST_F(ParserRegistryTest, ListedParsersCanBeRegisteredDirectly) {
    EXPECT_FALSE(RegisterListedParser(L"no such parser"));
    for (const BuiltInParserEntry& entry : BuiltInParserList()) {
        EXPECT_TRUE(RegisterListedParser(entry.name));
        EXPECT_EQ(GetBuiltInParsers().count(entry.name), 1u);
    }
}

}  // namespace
