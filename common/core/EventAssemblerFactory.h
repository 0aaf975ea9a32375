// Builds the EventAssembler of one filelog section from its options "tags", "exclude_fields",
// "whitelist", "blacklist" and "parser". Each option is read and checked on its own; what cannot
// be used is logged (warng or error, naming the section) and left out, so one bad option never
// costs the whole section.
//
// Option formats:
// - tags: a JSON object, for example {"tag1_name" : "tag1_value", "tag2_name" : "tag2_value"};
//   names are lower-cased and must be valid field names other than "timestamp" (so a tag can
//   never replace the event time); values are strings, numbers, true/false (the integers 1/0)
//   or null (an empty value). An object or array value makes the whole option unusable; of
//   names repeated after lower-casing the first wins.
// - exclude_fields: names separated by ';' or ','; "timestamp", "text" and the other reserved
//   names cannot be excluded. A tag that is also excluded is dropped from the tags.
// - whitelist, blacklist: one filter expression each (ExprParser.h); a bare string literal is
//   refused.
// - parser: a parser name, looked up by ParserManager in the scope of the section's name.
//
// Usage:
//     EventAssemblerFactory factory;
//     std::unique_ptr<EventAssembler> assembler = factory.CreateEventAssembler(section, L"filelog|web");
#pragma once

#include "common/core/Config.h"
#include "common/core/EventAssembler.h"
#include "common/utils/ExprParser.h"

#include <memory>
#include <string>
#include <vector>

class EventAssemblerFactory {
public:
    // `section` is the section's node; `sectionName` its full name ("filelog|web"), used in
    // messages and for the parser's scope. Never fails on option content.
    std::unique_ptr<EventAssembler> CreateEventAssembler(const Config::Tree& section, const std::wstring& sectionName);

    // The steps, each logging what it refuses. ReadTags and ReadExcludeFields may throw a
    // standard exception, which CreateEventAssembler reports as an invalid option.
    static TagList ReadTags(const std::wstring& text, const std::wstring& sectionName);
    static std::vector<std::string> ReadExcludeFields(const std::wstring& text, const std::wstring& sectionName);
    // Null when the text is empty or holds no usable expression.
    ExprNodePtr CompileFilter(const std::wstring& sectionName, const std::wstring& optionName,
                              const std::wstring& text);

private:
    ExprParser _parser;
};
