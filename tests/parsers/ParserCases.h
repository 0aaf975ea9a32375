// Helpers for table tests of concrete parsers: parsers configured from a map of options, the
// configuration error a set of options gives, the diagnostics of an input, and results as
// short texts.
//
// Results as texts: name[span] for text fields, name"string" for string values, name:value for
// other kinds; a string or typed value with a span adds [span]. Given the parsed text, every
// span that points into it is followed by @ and its offset, so that tables pin exact
// positions: "b[y]@2", "n:7[7]@12", "e[]@4".
#pragma once

#include "common/parsers/Field.h"
#include "common/utils/StringConv.h"
#include "tests/parsers/TestParsers.h"
#include "tests/support/LogCapture.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testparsers {

inline std::string Describe(const Field& field, std::string_view text = {}) {
    const std::string span = "[" + std::string(field.span) + "]";
    std::string described;
    switch (field.value.GetType()) {
    case Value::Empty:
        described = field.name + span;
        break;
    case Value::String:
        described = field.name + "\"" + field.value.GetString() + "\"" + (field.span.empty() ? "" : span);
        break;
    default:
        described = field.name + ":" + field.value.ToTraceString() + (field.span.empty() ? "" : span);
    }
    const std::less_equal<const char*> notAfter;
    if (!text.empty() && field.span.data() != nullptr && notAfter(text.data(), field.span.data()) &&
        notAfter(field.span.data(), text.data() + text.size())) {
        described += "@" + std::to_string(field.span.data() - text.data());
    }
    return described;
}

inline std::vector<std::string> Describe(const FieldList& fields, std::string_view text = {}) {
    std::vector<std::string> texts;
    for (const Field& field : fields) texts.push_back(Describe(field, text));
    return texts;
}

using Options = std::map<std::wstring, std::wstring>;

// One row of a table: an input and the fields it must give, as Describe writes them.
struct TextCase {
    const char* name;
    std::string text;
    std::vector<std::string> fields;
};

// A parser of type P named "test", configured with `options` and validated; throws what
// configuring throws.
template <class P>
std::shared_ptr<P> Configured(const Options& options) {
    FakeConfigurator configurator;
    configurator.options = options;
    auto parser = std::make_shared<P>();
    parser->SetName(L"test");
    parser->Configure(configurator);
    parser->Validate();
    return parser;
}

// The configuration error of `options` as "head|option|message", or "none".
template <class P>
std::string ConfigErrorOf(const Options& options) {
    try {
        Configured<P>(options);
    } catch (const BaseParser::ConfigError& e) {
        return wstring_to_utf8(e.GetHead()) + "|" + wstring_to_utf8(e.GetOption()) + "|" + e.what();
    }
    return "none";
}

// The records a parser of type P with "debug" on makes while it parses `text` and gives no
// fields (at debug level 1, so that repeats are not suppressed).
template <class P>
std::vector<CapturedRecord> DiagnosticsOf(const std::string& text) {
    const auto parser = Configured<P>({{L"debug", L"yes"}});
    LogCapture log(1);
    EXPECT_TRUE(parser->Parse(text).empty()) << text;
    return log.Records();
}

}  // namespace testparsers
