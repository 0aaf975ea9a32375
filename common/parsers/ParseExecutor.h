// The parser of one filelog section, ready to run: turns a log entry into the event's fields.
#pragma once

#include "common/core/Event.h"
#include "common/parsers/BaseParser.h"

#include <memory>
#include <string>

class ParseExecutor {
public:
    // `parser` is the section's root parser, a field parser.
    explicit ParseExecutor(std::shared_ptr<BaseParser> parser) : _parser(std::move(parser)) {}

    // The fields of one entry (UTF-8). Text cut out of the entry becomes a position in it;
    // nameless fields, a "timestamp" that is not a time and repeated names are dropped. Never
    // throws for a parser's std::exception: the fields made so far are returned.
    FieldMap Execute(const std::string& message) const { return Execute(message, FieldMap()); }
    // The same, with the fields of `defaults` (moved from) added where the entry gave none of
    // their name: sorting them in with the entry's fields spares a merge afterwards. Then, for
    // each name of `places` (may be null) that is still missing, a FieldValue::Placeholder.
    FieldMap Execute(const std::string& message, FieldMap&& defaults, const FieldMap* places = nullptr) const;

    const std::shared_ptr<BaseParser>& GetParser() const { return _parser; }

private:
    std::shared_ptr<BaseParser> _parser;
};
