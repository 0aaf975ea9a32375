#include "common/parsers/BaseParser.h"

#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ConfigError = BaseParser::ConfigError;
using ::testing::ElementsAre;

std::string Logged(const ConfigError& error) {
    LogCapture log;
    error.Log();
    const auto records = log.Records();
    EXPECT_EQ(records.size(), 1u);
    if (records.empty()) return "";
    EXPECT_EQ(records[0].severity, Logger::Error);
    return records[0].text;
}

TEST(ConfigErrorTest, ComposesHeadOptionSectionAndMessage) {
    struct Case {
        ConfigError error;
        const char* line;
    };
    const ConfigError inSection(ConfigError(L"Error in ", L"field_decoder", "JSON object expected."), L"parser|web");
    const Case cases[] = {
        {inSection, "Error in configuration option 'field_decoder' in section [parser|web]: JSON object expected."},
        {ConfigError(L"Error in ", L"fields", "Bad."), "Error in configuration option 'fields': Bad."},
        {ConfigError(ConfigError(L"Missing required", L"fields", ""), L"parser|k"),
         "Missing required configuration option 'fields' in section [parser|k]"},
        {ConfigError(ConfigError(L"Invalid ", L"format", " empty value is not allowed."), L"parser|c"),
         "Invalid configuration option 'format' in section [parser|c]:  empty value is not allowed."},
        {ConfigError(L"", L"x", "m"), "configuration option 'x': m"},
        {ConfigError(L"Head", L"", "m"), "Head: m"},
        {ConfigError(L"Head", L"", "m", std::wstring(), 0, L"a hint"), "Head: m. a hint"},
        {ConfigError(L"\u00c4 ", L"opt", "\xC3\xBC"), "\xC3\x84 configuration option 'opt': \xC3\xBC"},
    };
    for (const Case& c : cases) EXPECT_EQ(Logged(c.error), c.line);
}

TEST(ConfigErrorTest, TextWithPositionIsShownWithAMarker) {
    const ConfigError error(ConfigError(L"Error in ", L"format", "", std::string("(?<name"), 3,
                                        L"Cannot find closing '>' character of the captured name."),
                            L"parser|r");
    EXPECT_EQ(error.GetText(), L"(?<name");
    EXPECT_EQ(Logged(error),
              "Error in configuration option 'format' in section [parser|r]\n"
              "    (?<name\n"
              "       ^----- Cannot find closing '>' character of the captured name.");
}

TEST(ConfigErrorTest, PositionPastTheTextFallsBackToThePlainLine) {
    const ConfigError error(L"Invalid timestamp format for ", L"format",
                            "Cannot parse timestamps with such format:", std::wstring(L"%H:%"), 5, L"hint");
    EXPECT_EQ(Logged(error),
              "Invalid timestamp format for configuration option 'format': Cannot parse timestamps with such "
              "format:. hint");
    const ConfigError atEnd(L"H ", L"format", "", std::wstring(L"%H:%"), 4, L"");
    EXPECT_EQ(Logged(atEnd), "H configuration option 'format'\n    %H:%\n        ^");
}

TEST(ConfigErrorTest, SectionCopyKeepsEverythingElse) {
    const ConfigError original(L"h", L"o", "m", std::wstring(L"t"), 1, L"x");
    const ConfigError copy(original, L"parser|s");
    EXPECT_EQ(copy.GetSection(), L"parser|s");
    EXPECT_STREQ(copy.what(), "m");
    EXPECT_EQ(copy.GetHead(), L"h");
    EXPECT_EQ(copy.GetOption(), L"o");
    EXPECT_EQ(copy.GetText(), L"t");
    EXPECT_EQ(copy.GetPosition(), 1);
    EXPECT_EQ(copy.GetHint(), L"x");
    EXPECT_EQ(original.GetSection(), L"");
}

}  // namespace
