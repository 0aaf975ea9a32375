// Turns one extracted log entry into a finished event as its filelog section says: the parser
// chain, the white list and the black list, the tags and the excluded fields. One assembler
// serves one section on the collector's thread.
//
// Contract:
// - Precedence, from weakest to strongest: the collector's fields ("timestamp", "hostname",
//   "filepath"), parsed fields, tags. Excluded fields are removed whatever their origin.
// - The filters see the collector's and the parsed fields and "text" (the entry's text unless a
//   field of that name exists); they do not see the tags, and they still see fields that are
//   excluded afterwards.
// - A filter result counts as true unless it is empty or the signed integer 0. A white list that
//   fails to evaluate drops the event, a black list that fails keeps it (each logged at debug
//   level 2).
// - Exceptions of the parser chain are not caught here.
//
// Usage (the collector, for every entry):
//     std::shared_ptr<Event> event = CreateFLogEvent(entry, relativePath, hostName, now, assembler);
//     if (event) queue.Add(event);
#pragma once

#include "common/core/Event.h"
#include "common/core/Value.h"
#include "common/parsers/ParseExecutor.h"
#include "common/utils/ExprNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

// Tags in the order configured: lower-case UTF-8 names with their values.
using TagList = std::vector<std::pair<std::string, Value>>;

class EventAssembler {
public:
    class Context;

    // Any of the parser and the filters may be null.
    EventAssembler(TagList tags, std::vector<std::string> excludeFields, std::unique_ptr<ParseExecutor> parser,
                   ExprNodePtr whitelist, ExprNodePtr blacklist);

    // Gives `event` the text `message` (UTF-8) and its fields, starting from `fields`. True when
    // the event is kept; when it is dropped `event` is emptied and the result is false.
    bool AssembleEvent(std::string message, FieldMap fields, std::shared_ptr<Event>& event);

    const TagList& GetTags() const { return _tags; }
    const std::vector<std::string>& GetExcludeFields() const { return _excludeFields; }
    const ParseExecutor* GetParser() const { return _parser.get(); }
    const ExprNodePtr& GetWhitelist() const { return _whitelist; }
    const ExprNodePtr& GetBlacklist() const { return _blacklist; }

private:
    bool DoAssembleEvent(Context& context);
    bool ApplyFilters(Context& context) const;

    TagList _tags;
    // The tags as fields, sorted once: merged into every event in one pass.
    FieldMap _tagFields;
    std::vector<std::string> _excludeFields;
    std::unique_ptr<ParseExecutor> _parser;
    ExprNodePtr _whitelist;
    ExprNodePtr _blacklist;
};

// What the filters read: the fields gathered so far and the event's text.
class EventAssembler::Context : public ExecContext {
public:
    Context(FieldMap fields, std::shared_ptr<Event>& event) : fields(std::move(fields)), event(event) {}

    // A field by its exact name; a field standing for a slice of the text gives that text as a
    // string. "text" without such a field gives the event's text.
    Value GetVariable(const std::string& name, bool& found) override;
    // Nothing is known by index.
    Value GetIndexedVariable(std::int32_t index, bool& found) override;

    FieldMap fields;
    std::shared_ptr<Event>& event;
};

// The event of one extracted entry: a new FLogEvent with "timestamp" = `time`, "hostname" and
// "filepath" (UTF-8), assembled by `assembler` from `text`. Null when the assembler dropped it.
std::shared_ptr<Event> CreateFLogEvent(const std::wstring& text, const std::string& filePath,
                                       const std::string& hostName, const boost::posix_time::ptime& time,
                                       EventAssembler& assembler);
// The same for an entry already in UTF-8, which becomes the event's text without a copy.
std::shared_ptr<Event> CreateFLogEvent(std::string text, const std::string& filePath, const std::string& hostName,
                                       const boost::posix_time::ptime& time, EventAssembler& assembler);
