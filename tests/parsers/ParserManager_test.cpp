// Configuring parsers from a manifest's parser sections: scoped names, the checks and their
// messages, which parsers a failure disables, and handing out executors.
#include "common/parsers/ParserManager.h"

#include "common/parsers/FieldParser.h"
#include "common/utils/StringConv.h"
#include "tests/parsers/TestParsers.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testparsers::RegisteredParsersTest;

class ParserManagerTest : public RegisteredParsersTest {
protected:
    // Configures the manifest and returns the records it made.
    static std::vector<CapturedRecord> Configure(const std::string& manifest, uint32_t debugLevel = 0) {
        const Config config(manifest);
        LogCapture log(debugLevel);
        ParserManager::ConfigureParsers(config);
        return log.Records();
    }

    static std::vector<std::string> Texts(const std::vector<CapturedRecord>& records) {
        std::vector<std::string> texts;
        for (const auto& record : records) texts.push_back(record.text);
        return texts;
    }

    // The records CreateParseExecutor makes, and whether it gave an executor.
    static std::vector<std::string> Use(const wchar_t* name, const wchar_t* scope = L"",
                                        std::unique_ptr<ParseExecutor>* executor = nullptr) {
        LogCapture log;
        auto made = ParserManager::CreateParseExecutor(name, scope);
        if (executor != nullptr) *executor = std::move(made);
        return log.Messages();
    }

    static std::string Disabled(const std::string& list) { return "Disabling the following parsers: " + list; }
};

TEST_F(ParserManagerTest, WithoutParserSectionsOnlyBuiltInsExist) {
    EXPECT_THAT(Texts(Configure("[server]\nx=1\n", 1)),
                ElementsAre("There isn't any <parser> section in the configuration. Only built in parsers are "
                            "enabled."));
    EXPECT_THAT(Configure("[server]\nx=1\n", 0), IsEmpty());
    std::unique_ptr<ParseExecutor> executor;
    EXPECT_THAT(Use(L"pairs", L"", &executor), IsEmpty());
    ASSERT_TRUE(executor);
    EXPECT_EQ(executor->GetParser(), GetBuiltInParsers().at(L"pairs"));
    EXPECT_THAT(Use(L"custom"), ElementsAre("Cannot find definition for parser 'custom'."));
    EXPECT_THAT(Use(L"custom", L"web"), ElementsAre("Cannot find definition for parser 'web.custom'."));
    EXPECT_THAT(Use(L""), IsEmpty());
    EXPECT_FALSE(ParserManager::CreateParseExecutor(L"", L""));
}

TEST_F(ParserManagerTest, ScopedNamesResolveInTheirSectionsScope) {
    const auto records = Configure(
        "[parser|tail]\nbase_parser=pairs\n"
        "[parser|web.tail]\nbase_parser=pairs\nkeys=b\n"
        "[parser|web.access]\nbase_parser=pairs\nnext_parser=tail\nfield_decoder={\"m\":\"deep\"}\n"
        "[parser|web.deep]\nbase_parser=split\npattern=:\n"
        "[parser|a.b.c]\nbase_parser=pairs\nnext_parser=d\n"
        "[parser|a.b.d]\nbase_parser=pairs\n");
    EXPECT_THAT(records, IsEmpty());

    std::unique_ptr<ParseExecutor> executor;
    EXPECT_THAT(Use(L"access", L"web", &executor), IsEmpty());
    ASSERT_TRUE(executor);
    const auto& access = dynamic_cast<const FieldParser&>(*executor->GetParser());
    EXPECT_EQ(access.GetName(), L"web.access");
    EXPECT_EQ(access.GetNextParser()->GetName(), L"web.tail");
    EXPECT_EQ(access.GetFieldDecoders().at("m")->GetName(), L"web.deep");

    EXPECT_THAT(Use(L"c", L"a.b", &executor), IsEmpty());
    ASSERT_TRUE(executor);
    EXPECT_EQ(dynamic_cast<const FieldParser&>(*executor->GetParser()).GetNextParser()->GetName(), L"a.b.d");

    // Names are looked up in the given scope only; built-in names win in every scope.
    EXPECT_THAT(Use(L"access", L""), ElementsAre("Cannot find definition for parser 'access'."));
    EXPECT_THAT(Use(L"access", L"web.x"), ElementsAre("Cannot find definition for parser 'web.x.access'."));
    EXPECT_THAT(Use(L"pairs", L"web", &executor), IsEmpty());
    EXPECT_EQ(executor->GetParser(), GetBuiltInParsers().at(L"pairs"));
}

TEST_F(ParserManagerTest, ReferencesDoNotFallBackToTheTopLevel) {
    EXPECT_THAT(Texts(Configure("[parser|top]\nbase_parser=pairs\n"
                                "[parser|web.x]\nbase_parser=pairs\nnext_parser=top\n")),
                ElementsAre("Unknown parser 'top'. Cannot find parser definition section [parser|web.top]",
                            Disabled("'web.top','web.x'")));
    EXPECT_THAT(Use(L"x", L"web"), ElementsAre("Cannot use parser 'web.x', because it's disabled."));
    EXPECT_THAT(Use(L"top"), IsEmpty());
}

TEST_F(ParserManagerTest, SectionsNamedLikeABuiltInAreIgnored) {
    EXPECT_THAT(Texts(Configure("[parser|pairs]\nbase_parser=split\npattern=x\n"
                                "[parser|web.pairs]\nbase_parser=split\npattern=x\n"
                                "[parser|web.user]\nbase_parser=pairs\n")),
                ElementsAre("Parser name 'pairs' is defined as built-in parser, ignoring parser definition",
                            "Parser name 'web.pairs' is defined as built-in parser, ignoring parser definition"));
    std::unique_ptr<ParseExecutor> executor;
    EXPECT_THAT(Use(L"user", L"web", &executor), IsEmpty());
    ASSERT_TRUE(executor);
    const std::string text = "a=1";
    EXPECT_EQ(executor->Execute(text), (FieldMap{{"a", FieldValue(Value(), 2, 1)}}));
}

TEST_F(ParserManagerTest, CyclesAreDetectedAndDisableTheChain) {
    struct Case {
        const char* manifest;
        std::vector<std::string> records;
        std::vector<const wchar_t*> disabled;
    };
    const std::string circular = "Circular references detected while configuring parsers.";
    const Case cases[] = {
        {"[parser|a]\nbase_parser=b\n[parser|b]\nbase_parser=a\n", {circular, Disabled("'a','b'")}, {L"a", L"b"}},
        {"[parser|a]\nbase_parser=a\n", {circular, Disabled("'a'")}, {L"a"}},
        {"[parser|a]\nbase_parser=pairs\nfield_decoder={\"x\":\"a\"}\n", {circular, Disabled("'a'")}, {L"a"}},
        {"[parser|a]\nbase_parser=pairs\nfield_decoder={\"x\":\"b\"}\n"
         "[parser|b]\nbase_parser=pairs\nnext_parser=c\n"
         "[parser|c]\nbase_parser=pairs\nfield_decoder={\"y\":\"a\"}\n",
         {circular, Disabled("'a','b','c'")},
         {L"a", L"b", L"c"}},
        {"[parser|s.a]\nbase_parser=pairs\nnext_parser=b\n[parser|s.b]\nbase_parser=a\n",
         {circular, Disabled("'s.a','s.b'")},
         {L"s.a", L"s.b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Texts(Configure(c.manifest)), c.records) << c.manifest;
        for (const wchar_t* name : c.disabled) {
            const std::wstring full(name);
            const size_t dot = full.rfind(L'.');
            const std::wstring scope = dot == std::wstring::npos ? L"" : full.substr(0, dot);
            const std::wstring local = dot == std::wstring::npos ? full : full.substr(dot + 1);
            EXPECT_THAT(Use(local.c_str(), scope.c_str()),
                        ElementsAre("Cannot use parser '" + wstring_to_utf8(full) + "', because it's disabled."));
        }
    }
}

TEST_F(ParserManagerTest, ConfigurationErrorsAndWhatTheyDisable) {
    struct Case {
        const char* manifest;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"[parser|p]\nbase_parser=pairs\nnext_parser=nosuch\n",
         {"Unknown parser 'nosuch'. Cannot find parser definition section [parser|nosuch]", Disabled("'nosuch','p'")}},
        {"[parser|p]\ndebug=yes\n",
         {"'base_parser' key is unspecified or empty in section [parser|p]", Disabled("'p'")}},
        {"[parser|p]\nbase_parser=\n", {"Parser name cannot be empty.", Disabled("'p'")}},
        {"[parser|p]\nbase_parser=web.pairs\n",
         {"Invalid parser name 'web.pairs'. Parser name cannot contain following characters: "
          ".,;:{}~!@#$%^&*()?<>[]'\".",
          Disabled("'p'")}},
        {"[parser|p]\nbase_parser=pairs\nfield_decoder=[1]\n",
         {"Error in configuration option 'field_decoder' in section [parser|p]: JSON object expected.",
          Disabled("'p'")}},
        // An error inside a section the chain depends on names that section.
        {"[parser|p]\nbase_parser=pairs\nnext_parser=q\n[parser|q]\nbase_parser=pairs\nfield_rename={\"a\":\"1\"}\n",
         {"Error in configuration option 'field_rename' in section [parser|q]: '1' is not a valid field name. "
          "Field name should begin with a letter or underscore character.",
          Disabled("'p','q'")}},
        {"[parser|s]\nbase_parser=split\n",
         {"Missing required configuration option 'pattern' in section [parser|s]", Disabled("'s'")}},
        // A parser depending on one that failed before is disabled without a second error.
        {"[parser|bad]\nbase_parser=nosuch\n[parser|user]\nbase_parser=pairs\nnext_parser=bad\n",
         {"Unknown parser 'nosuch'. Cannot find parser definition section [parser|nosuch]", Disabled("'bad','nosuch'"),
          Disabled("'user'")}},
    };
    for (const Case& c : cases) EXPECT_EQ(Texts(Configure(c.manifest)), c.records) << c.manifest;

    Configure("[parser|s]\nbase_parser=split\n");
    EXPECT_THAT(Use(L"s"), ElementsAre("Cannot use parser 's', because it's disabled."));
}

TEST_F(ParserManagerTest, UnusedKeysAreReportedAfterASuccessfulConfiguration) {
    const auto records = Configure(
        "[parser|p]\nbase_parser=pairs\nfileds=a\n; a comment\nkeys=a\ndelimter=,\n"
        "[parser|num]\nbase_parser=int\nnext_parser=p\ndebug=no\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].severity, Logger::Warning);
    EXPECT_THAT(records[0].text, MatchesRegex("The following options in the \\[parser\\|p\\] section are invalid or "
                                              "not applicable: 'fileds', ';[0-9]+', 'delimter'\\."));
    EXPECT_EQ(records[1].text,
              "The following options in the [parser|num] section are invalid or not applicable: 'next_parser'.");
}

TEST_F(ParserManagerTest, ExecutorsNeedAValidFieldParser) {
    Configure("[parser|num]\nbase_parser=int\n[parser|s]\nbase_parser=split\npattern=:\n");
    EXPECT_THAT(Use(L"num"), ElementsAre("Parser 'num' can be used only within 'field_decoder' option."));
    EXPECT_THAT(Use(L"int", L"web"), ElementsAre("Parser 'int' can be used only within 'field_decoder' option."));
    EXPECT_THAT(Use(L"split", L"web"),
                ElementsAre("Cannot use parser 'split', required configuration option 'pattern' is missed."));
    std::unique_ptr<ParseExecutor> executor;
    EXPECT_THAT(Use(L"s", L"", &executor), IsEmpty());
    ASSERT_TRUE(executor);
    const std::string text = "k: v";
    EXPECT_EQ(executor->Execute(text),
              (FieldMap{{"head", FieldValue(Value(), 0, 1)}, {"tail", FieldValue(Value(), 3, 1)}}));
}

TEST_F(ParserManagerTest, EachParserIsConfiguredOnce) {
    const auto records = Configure("[parser|a]\nbase_parser=b\nnext_parser=b\n[parser|b]\nbase_parser=pairs\n", 1);
    std::vector<std::string> reading;
    for (const auto& record : records) {
        if (record.text.rfind("Reading configuration", 0) == 0) reading.push_back(record.text);
    }
    EXPECT_THAT(reading, ElementsAre("Reading configuration for 'a' parser.", "Reading configuration for 'b' parser."));
    EXPECT_THAT(Texts(records), ::testing::Contains("Read 'a' parser option base_parser = b"));
}

TEST_F(ParserManagerTest, ConfiguringAgainStartsFromScratch) {
    Configure("[parser|a]\nbase_parser=a\n");
    Configure("[parser|a]\nbase_parser=pairs\n");
    EXPECT_THAT(Use(L"a"), IsEmpty());
    Configure("");
    EXPECT_THAT(Use(L"a"), ElementsAre("Cannot find definition for parser 'a'."));
}

// Long chains of references are cut off before they can exhaust the stack, in whatever order
// the sections come.
TEST_F(ParserManagerTest, OverlyDeepChainsAreRefused) {
    const int count = 300;
    const std::string tooDeep = "Parser references are nested too deeply while configuring parsers.";
    auto section = [](int i, int count) {
        std::string text = "[parser|p" + std::to_string(i) + "]\nbase_parser=pairs\n";
        if (i + 1 < count) text += "next_parser=p" + std::to_string(i + 1) + "\n";
        return text;
    };

    std::string deepestFirst;
    for (int i = count - 1; i >= 0; --i) deepestFirst += section(i, count);
    auto records = Texts(Configure(deepestFirst));
    // p200 runs a chain of 100 parsers; p199 would run 101.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0], tooDeep);
    EXPECT_EQ(records[1], Disabled("'p199'"));
    std::unique_ptr<ParseExecutor> executor;
    EXPECT_THAT(Use(L"p200", L"", &executor), IsEmpty());
    ASSERT_TRUE(executor);
    const std::string text = "a=1";
    EXPECT_EQ(executor->Execute(text), (FieldMap{{"a", FieldValue(Value(), 2, 1)}}));
    EXPECT_THAT(Use(L"p0"), ElementsAre("Cannot use parser 'p0', because it's disabled."));

    std::string shallowFirst;
    for (int i = 0; i < count; ++i) shallowFirst += section(i, count);
    records = Texts(Configure(shallowFirst));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], tooDeep);
    EXPECT_THAT(Use(L"p200"), IsEmpty());
    EXPECT_THAT(Use(L"p0"), ElementsAre("Cannot use parser 'p0', because it's disabled."));

    std::string bases;
    for (int i = 0; i < count; ++i) {
        bases += "[parser|b" + std::to_string(i) +
                 "]\nbase_parser=" + (i + 1 < count ? "b" + std::to_string(i + 1) : std::string("pairs")) + "\n";
    }
    records = Texts(Configure(bases));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], tooDeep);
}

}  // namespace
