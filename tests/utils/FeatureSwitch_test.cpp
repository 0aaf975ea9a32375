#include "common/utils/FeatureSwitch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kOwn[] = "QUOLLA_AGENT_JSONPARSER_FEATURE";
const char kMaster[] = "QUOLLA_AGENT_ALL_FEATURES_ENABLED";
const char kScripted[] = "QUOLLA_AGENT_SCRIPTEDINPUT";
const char* const kVariables[] = {kOwn, kMaster, kScripted};

// Sets the two variables a test needs and puts back what the environment held before.
class FeatureSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            _saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < _saved.size(); ++i) Set(kVariables[i], _saved[i]);
    }

    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    std::vector<std::optional<std::string>> _saved;
};

TEST_F(FeatureSwitchTest, ValuesThatMeanOn) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    const Case cases[] = {
        {"1", true},     {"on", true},      {"ON", true},          {"On", true},   {"oN", true},
        {" on\t", true}, {"\n 1 \r", true}, {std::nullopt, false}, {"", false},    {"   ", false},
        {"yes", false},  {"true", false},   {"2", false},          {"01", false},  {"0", false},
        {"o n", false},  {"onn", false},    {"1 1", false},        {"off", false},
    };
    for (const Case& c : cases) {
        Set(kOwn, c.value);
        EXPECT_EQ(IsEnvFlagOn(kOwn), c.on) << (c.value ? "'" + *c.value + "'" : "unset");
        EXPECT_EQ(IsFeatureEnabled("JSONParser_Feature"), c.on) << (c.value ? *c.value : "unset");
    }
}

TEST_F(FeatureSwitchTest, ValuesAreReadUpTo127Characters) {
    Set(kOwn, std::string(125, ' ') + "on");
    EXPECT_TRUE(IsEnvFlagOn(kOwn));
    Set(kOwn, std::string(126, ' ') + "on");
    EXPECT_FALSE(IsEnvFlagOn(kOwn));
    Set(kOwn, "1" + std::string(200, ' '));
    EXPECT_FALSE(IsEnvFlagOn(kOwn));
}

TEST_F(FeatureSwitchTest, MasterSwitchIsConsultedWhenTheOwnVariableIsNotOn) {
    struct Case {
        std::optional<std::string> own;
        std::optional<std::string> master;
        bool enabled;
    };
    const Case cases[] = {
        {std::nullopt, "1", true},           {"0", "on", true}, {"1", "0", true}, {"no", "no", false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        Set(kOwn, c.own);
        Set(kMaster, c.master);
        EXPECT_EQ(IsFeatureEnabled("JSONParser_Feature"), c.enabled)
            << c.own.value_or("unset") << " / " << c.master.value_or("unset");
    }
}

TEST_F(FeatureSwitchTest, FeatureNameIsUpperCasedIntoTheVariableName) {
    Set(kScripted, "on");
    EXPECT_TRUE(IsFeatureEnabled("ScriptedInput"));
    EXPECT_TRUE(IsFeatureEnabled("scriptedinput"));
    Set(kScripted, std::nullopt);
    EXPECT_FALSE(IsFeatureEnabled("ScriptedInput"));
}

TEST(FeatureValueTest, OnlyOnInAnyCase) {
    EXPECT_TRUE(IsFeatureValueOn("oN"));
    EXPECT_FALSE(IsFeatureValueOn("1"));
    EXPECT_FALSE(IsFeatureValueOn(" on"));
    EXPECT_FALSE(IsFeatureValueOn("o"));
}

}  // namespace
