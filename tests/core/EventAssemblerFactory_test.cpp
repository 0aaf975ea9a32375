#include "common/core/EventAssemblerFactory.h"

#include "common/flatlog/FLogEvent.h"
#include "common/parsers/BuiltInParsers.h"
#include "tests/parsers/TestParsers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PinnedTimestampClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const wchar_t kSection[] = L"filelog|s";
const boost::posix_time::ptime kTime(boost::gregorian::date(2020, 1, 2), boost::posix_time::hours(3));

Config::Tree Section(std::vector<std::pair<std::wstring, std::wstring>> keys) {
    Config::Tree section;
    for (auto& [key, value] : keys) section.push_back({key, Config::Tree(value)});
    return section;
}

// Each record as "warng: text" or "error: text".
std::vector<std::string> Records(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const CapturedRecord& record : log.Records()) {
        const char* severity = record.severity == Logger::Warning ? "warng: "
                               : record.severity == Logger::Error ? "error: "
                                                                  : "other: ";
        lines.push_back(severity + record.text);
    }
    return lines;
}

std::vector<std::string> Describe(const TagList& tags) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : tags) lines.push_back(name + "=" + value.GetTypeName() + ":" + value.ToString());
    return lines;
}

std::vector<std::string> FieldNames(const Event& event) {
    std::vector<std::string> names;
    for (const auto& field : event.fields) names.push_back(field.first);
    return names;
}

struct TagsCase {
    const char* name;
    std::wstring text;
    std::vector<std::string> tags;
    std::vector<std::string> log;
};

void PrintTo(const TagsCase& c, std::ostream* out) { *out << c.name; }

class TagsTable : public ::testing::TestWithParam<TagsCase> {};

TEST_P(TagsTable, ReadsWhatItCanAndReportsTheRest) {
    LogCapture log;
    EXPECT_EQ(Describe(EventAssemblerFactory::ReadTags(GetParam().text, kSection)), GetParam().tags);
    EXPECT_EQ(Records(log), GetParam().log);
}

const char kTagHead[] = "warng: Error while parsing 'tags' in section [filelog|s]: ";

std::wstring DeepArray(size_t depth) { return std::wstring(depth, L'[') + std::wstring(depth, L']'); }

INSTANTIATE_TEST_SUITE_P(
    Tags, TagsTable,
    ::testing::Values(
        TagsCase{"Empty", L"", {}, {}},
        TagsCase{
            "KindsOfValuesInDocumentOrder",
            L"{\"t\": true, \"f\": false, \"n\": null, \"i\": -3, \"u\": 3, \"d\": 1.5, \"s\": \"v\"}",
            {"t=integer:1", "f=integer:0", "n=empty:", "i=integer:-3", "u=unsigned:3", "d=double:1.5", "s=string:v"},
            {}},
        TagsCase{"NamesLowerCased",
                 L"{\"Env\" : \"prod\", \"\u00c9T\u00c9\" : 1}",
                 {"env=string:prod", "\xC3\xA9t\xC3\xA9=unsigned:1"},
                 {}},
        TagsCase{"DuplicateAfterLowerCasing",
                 L"{\"A\" : \"x\", \"a\" : \"y\"}",
                 {"a=string:x"},
                 {"warng: Ignoring duplicated tag: a in section [filelog|s]."}},
        TagsCase{"TimestampRefused",
                 L"{\"Timestamp\" : 1, \"ok\" : 2}",
                 {"ok=unsigned:2"},
                 {std::string(kTagHead) + "'timestamp' is not allowed to use as field name. Ignoring tag."}},
        TagsCase{"ReservedNameRefused",
                 L"{\"hostname\" : \"h\", \"Source\" : \"s\"}",
                 {},
                 {std::string(kTagHead) + "'hostname' is not allowed to use as field name. Ignoring tag.",
                  std::string(kTagHead) + "'source' is not allowed to use as field name. Ignoring tag."}},
        TagsCase{"InvalidNameRefused",
                 L"{\"9lives\" : 1, \"\" : 2}",
                 {},
                 {std::string(kTagHead) +
                      "'9lives' is not a valid field name. Field name should begin with a letter or underscore "
                      "character. Ignoring tag.",
                  std::string(kTagHead) + "Tag name cannot be empty Ignoring tag."}},
        TagsCase{"ArrayValueCostsEveryTag",
                 L"{\"ok\" : 1, \"bad\" : [1]}",
                 {},
                 {"error: Invalid 'tags' value in section [filelog|s]. Tag value cannot be object or array type. "
                  "Ignoring 'tags'."}},
        TagsCase{"ObjectValueCheckedBeforeNames",
                 L"{\"9x\" : 1, \"o\" : {}}",
                 {},
                 {"error: Invalid 'tags' value in section [filelog|s]. Tag value cannot be object or array type. "
                  "Ignoring 'tags'."}},
        TagsCase{"DeeplyNestedValue",
                 L"{\"a\" : " + DeepArray(100000) + L"}",
                 {},
                 {"error: Invalid 'tags' value in section [filelog|s]. Tag value cannot be object or array type. "
                  "Ignoring 'tags'."}},
        TagsCase{"ArrayDocument",
                 L"[\"a\"]",
                 {},
                 {"error: Invalid 'tags' value in section [filelog|s]. Tags must be defined in JSON format. Ex: tags = "
                  "{\"tag1_name\" : \"tag1_value\", \"tag2_name\" : \"tag2_value\"} . Ignoring 'tags'."}},
        TagsCase{"StringDocument",
                 L"\"a\"",
                 {},
                 {"error: Invalid 'tags' value in section [filelog|s]. Tags must be defined in JSON format. Ex: tags = "
                  "{\"tag1_name\" : \"tag1_value\", \"tag2_name\" : \"tag2_value\"} . Ignoring 'tags'."}},
        // The caret stands under the character where the error lies, not under its byte.
        TagsCase{"SyntaxErrorMarked",
                 L"{\"\u00e9\" : }",
                 {},
                 {"error: Improper JSON encoded 'tags' in section [filelog|s],\n"
                  "    {\"\xC3\xA9\" : }\n"
                  "           ^----- Invalid value. Ignoring 'tags'."}},
        TagsCase{"NumbersReadExactly",
                 L"{\"z\": 0e100, \"p\": 0.184467440737095516159, \"q\": 18446744073709551615.5e-300, "
                 L"\"tiny\": 1e-400}",
                 {"z=double:0", "p=double:0.18446744073709551", "q=double:1.8446744073709552e-281", "tiny=double:0"},
                 {}},
        TagsCase{"NumberBeyondDouble",
                 L"{\"d\" : 9e308}",
                 {},
                 {"error: Improper JSON encoded 'tags' in section [filelog|s],\n"
                  "    {\"d\" : 9e308}\n"
                  "           ^----- Number too big to be stored in double. Ignoring 'tags'."}},
        TagsCase{"TrailingText",
                 L"{} x",
                 {},
                 {"error: Improper JSON encoded 'tags' in section [filelog|s],\n"
                  "    {} x\n"
                  "       ^----- The document root must not be followed by other values. Ignoring 'tags'."}}));

struct ExcludeCase {
    const char* name;
    std::wstring text;
    std::vector<std::string> names;
    std::vector<std::string> log;
};

void PrintTo(const ExcludeCase& c, std::ostream* out) { *out << c.name; }

class ExcludeTable : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(ExcludeTable, ReadsNamesAndReportsTheRest) {
    LogCapture log;
    EXPECT_EQ(EventAssemblerFactory::ReadExcludeFields(GetParam().text, kSection), GetParam().names);
    EXPECT_EQ(Records(log), GetParam().log);
}

const char kEmptyField[] = "warng: Empty field in section [filelog|s]. Ignoring field.";
const char kExcludeHead[] = "warng: Error while parsing 'exclude_fields' in section [filelog|s]: ";

INSTANTIATE_TEST_SUITE_P(
    ExcludeFields, ExcludeTable,
    ::testing::Values(
        ExcludeCase{"Empty", L"", {}, {}}, ExcludeCase{"TwoSeparatorsInARow", L"a,,b", {"a", "b"}, {kEmptyField}},
        ExcludeCase{"SeparatorFirst", L";a", {"a"}, {kEmptyField}},
        ExcludeCase{"SeparatorLast", L"a;b;", {"a", "b"}, {}},
        ExcludeCase{"BlanksOnly", L" \t,\r\n ", {}, {kEmptyField}},
        ExcludeCase{"BlanksAroundAndCaseAndRepeats", L" A ; b\t,a\f", {"a", "b"}, {}},
        ExcludeCase{"NonAsciiLowerCased", L"\u00c9t\u00e9", {"\xC3\xA9t\xC3\xA9"}, {}},
        ExcludeCase{"Timestamp",
                    L"timestamp",
                    {},
                    {std::string(kExcludeHead) + "Field timestamp cannot be excluded. Ignoring the field."}},
        ExcludeCase{"TextIsReserved",
                    L"Text",
                    {},
                    {std::string(kExcludeHead) + "'text' is not allowed to use as field name. Ignoring the field."}},
        ExcludeCase{
            "OtherReservedNames",
            L"source;event_type;keep",
            {"keep"},
            {std::string(kExcludeHead) + "'source' is not allowed to use as field name. Ignoring the field.",
             std::string(kExcludeHead) + "'event_type' is not allowed to use as field name. Ignoring the field."}},
        ExcludeCase{"InnerBlankIsInvalid",
                    L"a b, a b",
                    {},
                    {std::string(kExcludeHead) +
                         "'a b' is not a valid field name. Field name can contain letters, decimal digits or "
                         "underscore character only. Ignoring the field.",
                     std::string(kExcludeHead) +
                         "'a b' is not a valid field name. Field name can contain letters, decimal digits or "
                         "underscore character only. Ignoring the field."}}));

struct FilterCase {
    const char* name;
    std::wstring option;
    std::wstring text;
    bool compiled;
    std::vector<std::string> log;
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.name; }

class FilterOptionTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterOptionTable, CompilesOrReports) {
    const FilterCase& c = GetParam();
    LogCapture log;
    EventAssemblerFactory factory;
    const auto assembler = factory.CreateEventAssembler(Section({{c.option, c.text}}), kSection);
    ASSERT_TRUE(assembler);
    const ExprNodePtr& filter = c.option == L"whitelist" ? assembler->GetWhitelist() : assembler->GetBlacklist();
    EXPECT_EQ(filter != nullptr, c.compiled);
    EXPECT_EQ(Records(log), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, FilterOptionTable,
    ::testing::Values(
        FilterCase{"Whitelist", L"whitelist", L"level == \"error\"", true, {}},
        FilterCase{"Blacklist", L"blacklist", L"code >= 500 or not ok", true, {}},
        FilterCase{"StringLiteralOnly",
                   L"whitelist",
                   L"\"abc\"",
                   false,
                   {"warng: Invalid 'whitelist' value in section [filelog|s]. Expected boolean type expression."}},
        FilterCase{"ParenthesisedStringLiteral",
                   L"blacklist",
                   L"(\"abc\")",
                   false,
                   {"warng: Invalid 'blacklist' value in section [filelog|s]. Expected boolean type expression."}},
        FilterCase{"SyntaxError",
                   L"blacklist",
                   L"a ==",
                   false,
                   {"warng: Invalid 'blacklist' value in section [filelog|s]. primary expression expected"}},
        FilterCase{"TooDeep",
                   L"whitelist",
                   std::wstring(300, L'(') + L"a" + std::wstring(300, L')'),
                   false,
                   {"warng: Invalid 'whitelist' value in section [filelog|s]. expression is nested too deeply, "
                    "max allowed depth is 256"}}));

TEST(EventAssemblerFactory, TagNamedTimestampNeverReplacesTheEventTime) {
    LogCapture log;
    EventAssemblerFactory factory;
    const auto assembler = factory.CreateEventAssembler(
        Section({{L"tags", L"{\"timestamp\" : \"2001-01-01T00:00:00Z\", \"x\" : 1}"}}), kSection);
    EXPECT_THAT(Describe(assembler->GetTags()), ElementsAre("x=unsigned:1"));
    EXPECT_THAT(Records(log),
                ElementsAre(std::string(kTagHead) + "'timestamp' is not allowed to use as field name. Ignoring tag."));

    const std::shared_ptr<Event> event = CreateFLogEvent(L"entry", "f", "h", kTime, *assembler);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->GetTimestamp(), Value(kTime));
}

// One bad option costs only itself; the reports follow the order in which the options are read.
TEST(EventAssemblerFactory, ReportsEveryOptionInOrderAndBuildsFromTheRest) {
    LogCapture log;
    EventAssemblerFactory factory;
    const auto assembler =
        factory.CreateEventAssembler(Section({{L"blacklist", L"b == 1"},
                                              {L"whitelist", L"\"x\""},
                                              {L"exclude_fields", L",c;A"},
                                              {L"tags", L"{\"Timestamp\":1,\"a\":1,\"b\":2,\"c\":3}"}}),
                                     kSection);
    ASSERT_TRUE(assembler);
    EXPECT_THAT(
        Records(log),
        ElementsAre(std::string(kTagHead) + "'timestamp' is not allowed to use as field name. Ignoring tag.",
                    kEmptyField,
                    "warng: Invalid 'whitelist' value in section [filelog|s]. Expected boolean type expression.",
                    "warng: Field 'c' specified in both 'tags' and 'exclude_fields' options, and will be "
                    "excluded from events.",
                    "warng: Field 'a' specified in both 'tags' and 'exclude_fields' options, and will be "
                    "excluded from events."));
    EXPECT_THAT(Describe(assembler->GetTags()), ElementsAre("b=unsigned:2"));
    EXPECT_THAT(assembler->GetExcludeFields(), ElementsAre("c", "a"));
    EXPECT_FALSE(assembler->GetWhitelist());
    EXPECT_TRUE(assembler->GetBlacklist());
    EXPECT_FALSE(assembler->GetParser());

    // The black list cannot see the tag b: its evaluation fails, and the event is kept.
    const std::shared_ptr<Event> event = CreateFLogEvent(L"entry", "f", "h", kTime, *assembler);
    ASSERT_TRUE(event);
    EXPECT_THAT(FieldNames(*event), ElementsAre("b", "filepath", "hostname", "timestamp"));
}

class EventAssemblerFactoryParser : public testparsers::RegisteredParsersTest {};

TEST_F(EventAssemblerFactoryParser, FindsTheParserInTheScopeOfTheSection) {
    ParserManager::ConfigureParsers(Config("[parser|web.access]\nbase_parser=pairs\n"));
    LogCapture log;
    EventAssemblerFactory factory;
    const auto assembler = factory.CreateEventAssembler(
        Section({{L"parser", L"access"}, {L"whitelist", L"code == 200"}, {L"exclude_fields", L"path"}}),
        L"filelog|web.front");
    ASSERT_TRUE(assembler->GetParser());
    EXPECT_THAT(Records(log), IsEmpty());

    const std::shared_ptr<Event> kept = CreateFLogEvent(L"code=200 path=/a", "f", "h", kTime, *assembler);
    ASSERT_TRUE(kept);
    EXPECT_THAT(FieldNames(*kept), ElementsAre("code", "filepath", "hostname", "timestamp"));
    EXPECT_FALSE(CreateFLogEvent(L"code=404 path=/a", "f", "h", kTime, *assembler));
}

TEST_F(EventAssemblerFactoryParser, WarnsWhenFiltersLoseTheirParser) {
    ParserManager::ConfigureParsers(Config("[parser|web.access]\nbase_parser=pairs\n"));
    const char kWarning[] = "Filter may not function properly for section [filelog|s] due to parser misconfiguration.";
    EventAssemblerFactory factory;
    {
        LogCapture log;
        const auto assembler = factory.CreateEventAssembler(
            Section({{L"parser", L"access"}, {L"blacklist", L"code == 1"}}), kSection);  // not in scope web
        EXPECT_FALSE(assembler->GetParser());
        EXPECT_EQ(log.Count(kWarning), 1u);
    }
    {
        LogCapture log;
        const auto assembler = factory.CreateEventAssembler(Section({{L"parser", L"nosuch"}}), kSection);
        EXPECT_FALSE(assembler->GetParser());
        EXPECT_EQ(log.Count(kWarning), 0u);
    }
    {
        LogCapture log;
        const auto assembler = factory.CreateEventAssembler(Section({{L"whitelist", L"a"}}), kSection);
        EXPECT_FALSE(assembler->GetParser());
        EXPECT_THAT(Records(log), IsEmpty());
    }
}

// The default parser of the built-in manifest: its timestamp replaces the collector's, its
// key=value fields reach the filters, and a tag or an exclusion acts on what it parsed.
TEST(EventAssemblerFactory, AssemblesWithTheAutomaticParser) {
    PinnedTimestampClock clock("UTC", "2024-05-02 00:00:00");
    const ParserMap saved = GetBuiltInParsers();
    RegisterBuiltInParsers();
    ParserManager::ConfigureParsers(Config(""));

    EventAssemblerFactory factory;
    const auto assembler =
        factory.CreateEventAssembler(Section({{L"parser", L"auto"},
                                              {L"blacklist", L"action == \"logout\" or status >= 500"},
                                              {L"tags", L"{\"env\" : \"prod\", \"user\" : \"tagged\"}"},
                                              {L"exclude_fields", L"thread"}}),
                                     kSection);
    ASSERT_TRUE(assembler->GetParser());

    const std::shared_ptr<Event> kept = CreateFLogEvent(
        L"2024-05-01 12:34:56 INFO user=alice action=checkout status=200 thread=pool-7", "f", "h", kTime, *assembler);
    ASSERT_TRUE(kept);
    EXPECT_THAT(FieldNames(*kept), ElementsAre("action", "env", "filepath", "hostname", "status", "timestamp", "user"));
    EXPECT_EQ(kept->GetTimestamp().ToString(), "2024-05-01T12:34:56Z");
    EXPECT_EQ(kept->fields.at("user").value, Value("tagged"));

    EXPECT_FALSE(CreateFLogEvent(L"2024-05-01 12:34:57 action=checkout status=503", "f", "h", kTime, *assembler));
    EXPECT_FALSE(CreateFLogEvent(L"2024-05-01 12:34:58 action=logout status=200", "f", "h", kTime, *assembler));

    GetBuiltInParsers() = saved;
    ParserManager::ConfigureParsers(Config(""));
}

}  // namespace
