// The ltsv parser: labelled items separated by tabs, the label checks that reject a whole entry,
// and the diagnostic that points at the offending label; and the field names made from labels
// and other names found in the data.
#include "common/parsers/LTSVParser.h"

#include "common/core/Event.h"
#include "common/parsers/DataFieldName.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testparsers::Configured;
using testparsers::Describe;
using testparsers::DiagnosticsOf;
using testparsers::TextCase;

TEST(LTSVParserTest, TurnsLabelledItemsIntoFields) {
    const TextCase cases[] = {
        {"items",
         "host:a.b\tstatus:200\ttime:[05/Jan/2015:10:20:30]",
         {"host[a.b]@5", "status[200]@16", "time[[05/Jan/2015:10:20:30]]@25"}},
        {"later colons belong to the value", "a:x:y", {"a[x:y]@2"}},
        {"an empty value makes no field", "a:\tb:2", {"b[2]@5"}},
        {"text after the last tab without a colon", "a:1\ttrailing", {"a[1]@2"}},
        {"a tab at the end", "a:1\t", {"a[1]@2"}},
        {"no colon at all", "no colon at all", {}},
        {"empty entry", "", {}},
        {"line end at the end of the entry", "a:1\tb:2\r\n", {"a[1]@2", "b[2]@6"}},
        {"blanks around values", "a: 1 \tb:2", {"a[1]@3", "b[2]@8"}},
        {"labels are lower-cased", "Host:x", {"host[x]@5"}},
        {"dots and dashes become underscores", "req.path:/x\tx-y:1", {"req_path[/x]@9", "x_y[1]@16"}},
        {"a leading digit gets an underscore", "1st:x", {"_1st[x]@4"}},
        {"duplicate label after lower-casing", "Host:x\thost:y", {}},
        {"duplicate label with an empty first value", "a:\ta:1", {"a[1]@5"}},
        {"blank in a label", "a b:1", {}},
        {"empty label", ":x", {}},
        {"empty label after a tab", "a:1\t:x", {}},
        {"an item without a colon before a labelled one", "x\ta:1", {}},
        {"two tabs in a row", "a:1\t\tb:2", {}},
        {"a label the events reserve", "a:1\ttext:hello", {}},
        {"a label too long for a field name", "a:1\t" + std::string(65, 'l') + ":x", {}},
        {"non-ASCII label", "caf\xc3\xa9:x", {}},
    };
    const auto parser = Configured<LTSVParser>({});
    for (const TextCase& c : cases) {
        EXPECT_EQ(Describe(parser->Execute(c.text, ""), c.text), c.fields) << c.name;
    }
}

TEST(LTSVParserTest, DiagnosticShowsTheEntryWithACaretUnderTheLabel) {
    const auto records = DiagnosticsOf<LTSVParser>("a:1\tB c:2\r\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, Logger::Warning);
    EXPECT_EQ(records[0].text,
              "Parser 'test' error:\n    \n    Failed to parse the following input:\n    \n"
              "    \"a:1<TAB>B c:2\\r\\n\"\n" +
                  std::string(13, ' ') + "^----- Invalid label 'B c' detected in the log.\n    \n    ");
}

TEST(LTSVParserTest, EachFailureHasItsHint) {
    struct Case {
        std::string text;
        std::string hint;
        int caret;  // column of the caret in the shown line
    };
    const Case cases[] = {
        {"a:1\t:x", "Empty label detected in the log.", 13},
        {"x\ny\ta b:1", "Invalid label 'x\ny\ta b' detected in the log.", 5},
        {"a:1\ttext:x", "Invalid label detected in the log: 'text' is not allowed to use as field name.", 13},
        {"k:1\r\n\tK:2", "Duplicate label 'K' detected in the log.", 17},
        {"a:" + std::string(60, 'x') + "\t:x", "Empty label detected in the log.", 72},
    };
    for (const Case& c : cases) {
        const auto records = DiagnosticsOf<LTSVParser>(c.text);
        ASSERT_EQ(records.size(), 1u) << c.text;
        const std::string& message = records[0].text;
        const size_t hint = message.find(c.hint);
        ASSERT_NE(hint, std::string::npos) << message;
        const size_t lineStart = message.rfind('\n', hint) + 1;
        const size_t caret = message.find('^', lineStart);
        // The hint stands left of the caret when there is room for it, else right of it.
        EXPECT_EQ(static_cast<int>(caret - lineStart), c.caret) << message;
    }
}

TEST(LTSVParserTest, FailuresAreSilentWithoutDebug) {
    const auto parser = Configured<LTSVParser>({});
    LogCapture log;
    EXPECT_THAT(parser->Parse("a b:1"), IsEmpty());
    EXPECT_THAT(log.Messages(), IsEmpty());
}

// Names from the data must come out exactly as the general rewrite makes them, whichever path
// they take.
TEST(SanitizeDataFieldNameTest, AgreesWithTheGeneralRewrite) {
    std::vector<std::string> names = {
        "",
        "a",
        "A",
        "_x",
        "1st",
        "9",
        "a.b-c",
        "a b",
        "-a",
        "TEXT",
        "text",
        "Source",
        "host_name",
        "hostname",
        "event_type",
        "\x7f",
        "a\0b",
        "caf\xc3\xa9",
        "\xff",
        "x\xe3\x81\x82",
        "\xe3\x81\x82",
        std::string(64, 'a'),
        std::string(65, 'a'),
        "1" + std::string(63, 'a'),
        "1" + std::string(62, 'a'),
        "_" + std::string(63, 'B'),
    };
    names[16] = std::string("a\0b", 3);
    std::mt19937 rng(20240506);
    for (int i = 0; i < 2000; ++i) {
        std::string name(std::uniform_int_distribution<size_t>(0, 70)(rng), ' ');
        for (char& c : name) c = static_cast<char>(std::uniform_int_distribution<int>(0, 127)(rng));
        names.push_back(name);
    }
    for (const std::string& name : names) {
        std::string quick = name;
        std::string general = name;
        std::string quickError = "untouched";
        std::string generalError = "untouched";
        const bool quickResult = SanitizeDataFieldName(quick, &quickError);
        const bool generalResult = SanitizeFieldName(general, &generalError);
        EXPECT_EQ(quickResult, generalResult) << name;
        if (generalResult) {
            EXPECT_EQ(quick, general) << name;
        } else {
            EXPECT_EQ(quickError, generalError) << name;
        }
    }
}

}  // namespace
