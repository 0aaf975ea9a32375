#include "common/parsers/SyslogParser.h"

#include "common/parsers/BuiltInParsers.h"
#include "common/parsers/KVParser.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PinnedTimestampClock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using boost::posix_time::time_from_string;
using ConfigError = BaseParser::ConfigError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testparsers::Describe;
using testparsers::FakeConfigurator;
using testparsers::FunctionParser;
using testparsers::RegisteredParsersTest;

// A decoder that returns the message it was given as one field, and keeps the last one it was
// given in `*seen` (the field itself is trimmed).
std::shared_ptr<BaseParser> MessageEcho(std::vector<std::string>* seen = nullptr) {
    return std::make_shared<FunctionParser>([seen](std::string_view text) {
        if (seen != nullptr) seen->emplace_back(text);
        FieldList fields;
        fields.emplace_back("message", text);
        return fields;
    });
}

std::string TrimmedCopy(std::string text) {
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

std::shared_ptr<SyslogParser> Configured(std::shared_ptr<BaseParser> decoder, bool debug = false) {
    auto parser = std::make_shared<SyslogParser>();
    parser->SetName(L"messages");
    FakeConfigurator configurator;
    if (decoder) {
        configurator.options[L"message_decoder"] = L" decoder ";
        configurator.parsers[L"decoder"] = std::move(decoder);
    }
    if (debug) configurator.options[L"debug"] = L"yes";
    parser->Configure(configurator);
    return parser;
}

// Local time is UTC+5:30, and today is 15 June 2016 there.
class SyslogParserTest : public ::testing::Test {
protected:
    PinnedTimestampClock _clock{"IST-5:30", "2016-06-15 12:00:00"};
};

TEST_F(SyslogParserTest, ReadsTimestampAndApplicationAndHandsOnTheMessage) {
    struct Case {
        const char* name;
        const char* line;
        std::vector<std::string> fields;  // without a message decoder
        const char* message;              // what the decoder is given; nullptr: not called
    };
    const char* const kTime = "timestamp:2016-01-05T04:50:30";
    const Case cases[] = {
        {"name with a process id",
         "Jan  5 10:20:30 host sshd[123]: Accepted password",
         {kTime, "appname[sshd]"},
         " Accepted password"},
        {"name with a colon", "Jan  5 10:20:30 host kernel: x=1", {kTime, "appname[kernel]"}, " x=1"},
        {"name ended by a blank", "Jan  5 10:20:30 host CRON started", {kTime, "appname[CRON]"}, "started"},
        {"brackets without a colon: no message",
         "Jan  5 10:20:30 host app[7] no colon",
         {kTime, "appname[app]"},
         nullptr},
        {"the colon after the brackets may be far", "Jan  5 10:20:30 host app[7] a:b", {kTime, "appname[app]"}, "b"},
        {"an empty message", "Jan  5 10:20:30 host app:", {kTime, "appname[app]"}, ""},
        {"a year after the time",
         "Jan 05 10:20:30 2014 host app: x",
         {"timestamp:2014-01-05T04:50:30", "appname[app]"},
         " x"},
        {"any detected timestamp",
         "2015-01-05T10:20:30Z host app: x",
         {"timestamp:2015-01-05T10:20:30", "appname[app]"},
         " x"},
        {"no blank after the timestamp",
         "2015-01-05T10:20:30Z,host app: x",
         {"timestamp:2015-01-05T10:20:30", "appname[app]"},
         " x"},
        {"no blank after the host", "Jan  5 10:20:30 host", {}, nullptr},
        {"an empty host name", "Jan  5 10:20:30  host app: x", {}, nullptr},
        {"an empty application name", "Jan  5 10:20:30 host :x", {}, nullptr},
        {"no end of the application name", "Jan  5 10:20:30 host app", {}, nullptr},
        {"a priority first", "<34>Jan  5 10:20:30 host app: x", {}, nullptr},
        {"no timestamp", "host app: x", {}, nullptr},
        {"empty", "", {}, nullptr},
    };
    std::vector<std::string> seen;
    const auto withDecoder = Configured(MessageEcho(&seen));
    const auto without = Configured(nullptr);
    for (const Case& c : cases) {
        EXPECT_THAT(Describe(without->Parse(c.line)), ElementsAreArray(c.fields)) << c.name;
        seen.clear();
        std::vector<std::string> fields = c.fields;
        if (c.message != nullptr) fields.push_back("message[" + TrimmedCopy(c.message) + "]");
        EXPECT_THAT(Describe(withDecoder->Parse(c.line)), ElementsAreArray(fields)) << c.name;
        if (c.message != nullptr) {
            EXPECT_THAT(seen, ElementsAre(c.message)) << c.name;
        } else {
            EXPECT_THAT(seen, IsEmpty()) << c.name;
        }
    }
}

TEST_F(SyslogParserTest, TheApplicationNameAndTheMessageAreViewsOfTheLine) {
    const std::string line = "Jan  5 10:20:30 host sshd[123]:  Accepted";
    const FieldList fields = Configured(MessageEcho())->Parse(line);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(std::next(fields.begin())->span.data(), line.data() + 21);
    EXPECT_EQ(fields.back().span.data(), line.data() + 33);  // trimmed by the decoder
}

TEST_F(SyslogParserTest, AKeyValueDecoderAddsItsFieldsAfterTheApplicationName) {
    const auto pairs = std::make_shared<KVParser>(L"\\s");
    const auto parser = Configured(pairs);
    EXPECT_THAT(Describe(parser->Execute("Jan  5 10:20:30 host kernel: x=1 y=\"a b\"\n", "")),
                ElementsAre("timestamp:2016-01-05T04:50:30", "appname[kernel]", "x[1]", "y[a b]"));
}

TEST_F(SyslogParserTest, WithDebugEachFailureMarksTheMissingPart) {
    struct Case {
        const char* line;
        int column;  // of the caret, in the marker line
        const char* hint;
    };
    // The first line of a record starts at column 67; the shown line at 4, after its quote.
    const Case cases[] = {
        {"Jan  5 10:20:30 host", 4 + 1 + 16, "Failed to find hostname in the log."},
        {"Jan  5 10:20:30  app: x", 4 + 1 + 16, "Failed to find hostname in the log."},
        {"Jan  5 10:20:30 h\xC3\xA9st app", 4 + 1 + 21, "Failed to find application name in the log."},
        {"Jan  5 10:20:30 host [1]: x", 4 + 1 + 21, "Failed to find application name in the log."},
        {"<34>Jan  5 10:20:30 host app: x", 4 + 1, "Cannot find date in the timestamp from this position."},
        {"2015-01-05 10:20:30x host app: x", 4 + 1 + 19, "Timestamp should be delimited from the text."},
    };
    for (const Case& c : cases) {
        LogCapture log(1);  // no suppression of repeated records
        EXPECT_THAT(Configured(nullptr, true)->Parse(c.line), IsEmpty()) << c.line;
        const std::string hint = c.hint;
        const int left = c.column - static_cast<int>(hint.size()) - 6;
        const std::string marker =
            left >= 4 ? std::string(left, ' ') + hint + " -----^" : std::string(c.column, ' ') + "^----- " + hint;
        EXPECT_THAT(log.Messages(Logger::Warning),
                    ElementsAre("Parser 'messages' error:\n    \n    Failed to parse the following input:\n"
                                "    \n    \"" +
                                std::string(c.line) + "\"\n" + marker + "\n    \n    "))
            << c.line;
    }
    LogCapture log;
    Configured(nullptr, true)->Parse("");
    Configured(nullptr, false)->Parse("Jan  5 10:20:30 host");
    EXPECT_THAT(log.Messages(), IsEmpty());
}

int64_t g_suppressionNow = 0;
int64_t SuppressionClock() { return g_suppressionNow; }

TEST_F(SyslogParserTest, EachKindOfFailureIsSuppressedOnItsOwn) {
    // A fresh suppression window, far from any earlier one.
    g_suppressionNow += 1000000 * 1000000000LL;
    Logger::SetMonotonicClockForTesting(&SuppressionClock);
    LogCapture log;
    const auto parser = Configured(nullptr, true);
    for (int i = 0; i < 3; ++i) parser->Parse("Jan  5 10:20:30 host");
    parser->Parse("Jan  5 10:20:30 host app");
    Logger::SetMonotonicClockForTesting(nullptr);
    EXPECT_EQ(log.Count("Failed to find hostname in the log."), 2u);
    EXPECT_EQ(log.Count("Failed to find application name in the log."), 1u);
}

TEST(SyslogParserConfigTest, TheMessageDecoderBelongsToItsOwnSection) {
    try {
        auto parser = std::make_shared<SyslogParser>();
        FakeConfigurator configurator;
        configurator.options[L"message_decoder"] = L" \t ";
        parser->Configure(configurator);
        ADD_FAILURE() << "a blank decoder name was accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.GetHead(), L"Invalid ");
        EXPECT_EQ(e.GetOption(), L"message_decoder");
        EXPECT_STREQ(e.what(), " empty value is not allowed.");
    }
    const auto decoder = MessageEcho();
    const auto parser = Configured(decoder);
    EXPECT_EQ(parser->GetMessageDecoder(), decoder);
    const auto clone = std::dynamic_pointer_cast<SyslogParser>(parser->Clone());
    ASSERT_TRUE(clone);
    EXPECT_FALSE(clone->GetMessageDecoder());
}

TEST_F(RegisteredParsersTest, DerivedSyslogParsersNameTheirOwnMessageDecoder) {
    PinnedTimestampClock clock("UTC", "2016-06-15 12:00:00");
    RegisterBuiltInParsers();
    const std::string manifest =
        "[parser|pairs]\nbase_parser = kvp\nfields = *\n"
        "[parser|messages]\nbase_parser = syslog\nmessage_decoder = pairs\n"
        "[parser|plain]\nbase_parser = messages\n";
    const std::string line = "Jan  5 10:20:30 host app: x=1";
    const auto executor = Executor(manifest, L"messages");
    ASSERT_TRUE(executor);
    EXPECT_EQ(executor->Execute(line),
              (FieldMap{{"appname", FieldValue(Value(), 21, 3)},
                        {"timestamp", FieldValue(Value(time_from_string("2016-01-05 10:20:30")), 0, 0)},
                        {"x", FieldValue(Value(), 28, 1)}}));
    const auto plain = ParserManager::CreateParseExecutor(L"plain", L"");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Execute(line).count("x"), 0u);

    LogCapture log;
    ParserManager::ConfigureParsers(Config("[parser|broken]\nbase_parser = syslog\nmessage_decoder = nosuch\n"));
    EXPECT_TRUE(log.Contains("Unknown parser 'nosuch'. Cannot find parser definition section [parser|nosuch]"));
}

}  // namespace
