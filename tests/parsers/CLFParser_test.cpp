// Compiling log formats: the pattern, the time definition and the names each format gives, and the
// errors that point at the offending character.
#include "common/parsers/CLFParser.h"

#include "common/utils/StringConv.h"
#include "tests/parsers/ParserCases.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ConfigError = BaseParser::ConfigError;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testparsers::FakeConfigurator;

CLFParser Compiled(const std::string& format) {
    CLFParser parser;
    parser.SetName(L"access");
    parser.Compile(format);
    return parser;
}

// The error compiling `format` throws; a test failure when it compiles.
ConfigError CompileError(const std::string& format) {
    try {
        Compiled(format);
    } catch (const ConfigError& e) {
        return e;
    }
    ADD_FAILURE() << format << " was accepted";
    return ConfigError(L"", L"", "");
}

TEST(CLFParserCompileTest, FormatsBecomePatternNamesAndTimeDefinition) {
    struct Case {
        const char* format;
        const char* pattern;
        const char* timeDefinition;
        CLFParser::TimeKind kind;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {CLFParser::kDefaultFormat, "%h %l %u %t \"%r\" %s %b", "", CLFParser::DetectTime, {}},
        {"%h %{User-Agent}i", "%h %{i", "", CLFParser::DetectTime, {"user_agent"}},
        {"%{}i %{X}C", "%i %{C", "", CLFParser::DetectTime, {"x"}},
        {"%>s %U%q", "%s %U%q", "", CLFParser::DetectTime, {}},
        {"%{local}p %{remote}p %{canonical}p %{tid}P %{hextid}P %{pid}P",
         "%{p %{p %{p %{P %{P %{P",
         "",
         CLFParser::DetectTime,
         {"local_server_port", "remote_server_port", "server_port", "thread_id", "thread_id", "process_id"}},
        {"100%% \\\"%r\\\" a\\ b\\\\ %h\\t\\n\\x", "100%% \"%r\" a b %h\t\n\\x", "", CLFParser::DetectTime, {}},
        {"%h %>", "%h %", "", CLFParser::DetectTime, {}},
        {"%h \\", "%h \\", "", CLFParser::DetectTime, {}},
        // Time directives that stand together form one definition and one directive.
        {"%{%d/%b/%Y}t:%{%H:%M:%S}t %h", "%{t %h", "%d/%b/%Y:%H:%M:%S", CLFParser::FormattedTime, {}},
        {"[%{%d/%b/%Y:%H:%M:%S}t.%{msec_frac}t %{%z}t] %h",
         "[%{t] %h",
         "%d/%b/%Y:%H:%M:%S%f %z",
         CLFParser::FormattedTime,
         {}},
        {"%{%d/%b/%Y:%H:%M:%S}t %t %h", "%{t %t %h", "%d/%b/%Y:%H:%M:%S", CLFParser::FormattedTime, {}},
        {"%{msec}t %h", "%{t %h", "", CLFParser::MillisecondsTime, {}},
        {"%{usec}t", "%{t", "", CLFParser::MicrosecondsTime, {}},
        {"%{sec}t", "%{t", "%s", CLFParser::FormattedTime, {}},
        {"%{begin:%d/%b/%Y:%H:%M:%S}t", "%{t", "%d/%b/%Y:%H:%M:%S", CLFParser::FormattedTime, {}},
        {"%{end:%d/%b/%Y:%H:%M}t", "%{t", "%d/%b/%Y:%H:%M", CLFParser::FormattedTime, {}},
        {"%{u}t", "%{t", "%a %b %e %H:%M:%S%f %Y", CLFParser::FormattedTime, {}},
        {"%{cu}t", "%{t", "%Y-%m-%e %H:%M:%S%f", CLFParser::FormattedTime, {}},
    };
    LogCapture log;  // the trace record of a sanitised name
    for (const Case& c : cases) {
        const CLFParser parser = Compiled(c.format);
        EXPECT_EQ(parser.GetPattern(), c.pattern) << c.format;
        EXPECT_EQ(parser.GetTimeDefinition(), c.timeDefinition) << c.format;
        EXPECT_EQ(parser.GetTimeKind(), c.kind) << c.format;
        EXPECT_THAT(parser.GetNamedFields(), ElementsAreArray(c.names)) << c.format;
        EXPECT_EQ(parser.GetFormatText(), utf8_to_wstring(c.format)) << c.format;
    }
}

TEST(CLFParserCompileTest, ErrorsPointAtTheOffendingCharacter) {
    struct Case {
        const char* format;
        const char* head;
        const char* message;
        const char* hint;
        int position;  // in characters
    };
    const char* const kScattered = "Timestamp formats which are scattered in the CLF format are not supported.";
    const Case cases[] = {
        {"%h %", "Error in ", "Invalid CLF format:", "Format specifier is expected after '%' sign.", 4},
        {"%h%l", "Error in ", "Invalid CLF format:", "Delimiter is expected before '%' sign.", 2},
        {"%{Referer}i%h", "Error in ", "Invalid CLF format:", "Delimiter is expected before '%' sign.", 11},
        {"%Z %h", "Error in ", "Invalid log format:", "Invalid or unsupported format specifier 'Z'.", 1},
        {"\xC3\xA9 %\xC3\xA9", "Error in ",
         "Invalid log format:", "Invalid or unsupported format specifier '\xC3\xA9'.", 3},
        {"% h", "Error in ", "Invalid log format:", "Format specifier is missing.", 1},
        {"%{abc", "Error in ", "", "Cannot find closing } character in the format.", 1},
        {"%{abc}", "Error in ", "", "Expected format specifier after '}' symbol.", 6},
        {"%{abc}h", "Error in ", "Invalid log format:", "Named fields are not supported with format specifier 'h'.", 6},
        {"%{abc} h", "Error in ", "Invalid log format:", "Format specifier is missing.", 6},
        {"%{x}p", "Invalid CLF format ", "", "'x' is invalid format for server port number", 2},
        {"%{pids}P", "Invalid CLF format ", "", "'pids' is invalid format for process ID or thread ID", 2},
        {"%{%d/%b/%Y:%H:%M}t %h %t", "Invalid CLF format ", "", kScattered, 23},
        {"%{%d/%b/%Y:%H:%M}t %h %{%d/%b/%Y:%H:%M}t", "Invalid CLF format ", "", kScattered, 39},
        {"%{%d/%b/%Y:%H:%M}t %h %{%Y}t", "Error in ", "Defined format is not supported:",
         "Timestamp is already defined before which is different from this definition.", 27},
        {"%{%d/%b/%Y}t %", "Error in ",
         "Invalid timestamp format in CLF format:", "Format specifier is expected after '%' sign.", 14},
        {"%{%d/%b/%Y}t %{abc", "Error in ",
         "Invalid timestamp format in CLF format:", "Cannot find closing } character in the format.", 14},
        {"%{%d/%b/%Y}t %{abc}", "Error in ",
         "Invalid timestamp format in CLF format:", "No format specifier after closing } character in the format.", 19},
        {"%{%d/%b/%Y:%H:%M}t%h", "Error in ", "Invalid CLF format:", "Delimiter is expected before '%' sign.", 18},
    };
    for (const Case& c : cases) {
        const ConfigError e = CompileError(c.format);
        EXPECT_EQ(e.GetHead(), utf8_to_wstring(c.head)) << c.format;
        EXPECT_EQ(e.GetOption(), L"format") << c.format;
        EXPECT_STREQ(e.what(), c.message) << c.format;
        EXPECT_EQ(e.GetHint(), utf8_to_wstring(c.hint)) << c.format;
        EXPECT_EQ(e.GetText(), utf8_to_wstring(c.format)) << c.format;
        EXPECT_EQ(e.GetPosition(), c.position) << c.format;
    }
}

TEST(CLFParserCompileTest, TimeDefinitionsAndFieldNamesAreCheckedByTheirOwnRules) {
    struct Case {
        const char* format;
        const char* head;
        const char* messageStart;
    };
    const Case cases[] = {
        {"%{%H:%M:%S}t", "Cannot find month specifier for ", "Cannot parse timestamps with such format."},
        {"%{}t", "Cannot find month specifier for ", "Cannot parse timestamps with such format."},
        {"%{%d/%b/%Y %Q}t", "Invalid timestamp format for ", "Cannot parse timestamps with such format:"},
        {"%{hostname}i", "Error in ", "Invalid field name is specified in the configuration. "},
    };
    for (const Case& c : cases) {
        const ConfigError e = CompileError(c.format);
        EXPECT_EQ(e.GetHead(), utf8_to_wstring(c.head)) << c.format;
        EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << c.format << ": " << e.what();
    }
    // Seconds, milliseconds and microseconds since 1970 make a whole instant on their own.
    EXPECT_NO_THROW(Compiled("%{sec}t %{msec}t"));
}

TEST(CLFParserCompileTest, ConfigurationReadsTheTrimmedFormatAndAFailureChangesNothing) {
    CLFParser parser;
    FakeConfigurator configurator;
    configurator.options[L"format"] = L"  %h %{%d/%b/%Y:%H:%M:%S}t \t";
    parser.Configure(configurator);
    EXPECT_EQ(parser.GetPattern(), "%h %{t");
    EXPECT_EQ(parser.GetFormatText(), L"%h %{%d/%b/%Y:%H:%M:%S}t");

    configurator.options[L"format"] = L" \t ";
    try {
        parser.Configure(configurator);
        ADD_FAILURE() << "a blank format was accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.GetHead(), L"Invalid ");
        EXPECT_STREQ(e.what(), " empty value is not allowed.");
    }
    EXPECT_THROW(parser.Compile("%{x}i %{%H}t"), ConfigError);
    EXPECT_EQ(parser.GetPattern(), "%h %{t");
    EXPECT_THAT(parser.GetNamedFields(), IsEmpty());
    EXPECT_EQ(parser.GetTimeDefinition(), "%d/%b/%Y:%H:%M:%S");

    // A parser derived from this one compiles its own, different time format without complaint.
    const auto derived = std::dynamic_pointer_cast<CLFParser>(parser.Clone());
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->GetTimeDefinition(), "%d/%b/%Y:%H:%M:%S");
    configurator.options[L"format"] = L"%{%Y-%m-%d %H:%M}t";
    derived->Configure(configurator);
    EXPECT_EQ(derived->GetTimeDefinition(), "%Y-%m-%d %H:%M");
    configurator.options[L"format"] = L"%h";
    derived->Configure(configurator);
    EXPECT_EQ(derived->GetTimeDefinition(), "");
    EXPECT_EQ(derived->GetTimeKind(), CLFParser::DetectTime);
}

TEST(CLFParserCompileTest, TheLoggedErrorMarksTheFormat) {
    LogCapture log;
    ConfigError(CompileError("%h %l %Z"), L"parser|access").Log();
    EXPECT_THAT(log.Messages(Logger::Error),
                ElementsAre("Error in configuration option 'format' in section [parser|access]: Invalid log format:\n"
                            "    %h %l %Z\n"
                            "           ^----- Invalid or unsupported format specifier 'Z'."));
}

TEST(CLFParserCompileTest, NamedFieldsAreSanitised) {
    LogCapture log;
    EXPECT_THAT(Compiled("%{User-Agent}i %{1st}e").GetNamedFields(), ElementsAre("user_agent", "_1st"));
    EXPECT_EQ(log.Count("contains invalid characters. Renamed it to"), 2u);
}

}  // namespace
