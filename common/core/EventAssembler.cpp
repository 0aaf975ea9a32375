#include "common/core/EventAssembler.h"

#include "common/flatlog/FLogEvent.h"
#include "common/utils/Logger.h"
#include "common/utils/PerfCounter.h"
#include "common/utils/StringConv.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string_view>

namespace {

// Empty and the signed integer 0 are false; anything else, 0.0 and "0" included, is true.
bool CountsAsTrue(const Value& result) {
    switch (result.GetType()) {
    case Value::Empty:
        return false;
    case Value::Int64:
        return result.GetInt64() != 0;
    default:
        return true;
    }
}

}  // namespace

EventAssembler::EventAssembler(TagList tags, std::vector<std::string> excludeFields,
                               std::unique_ptr<ParseExecutor> parser, ExprNodePtr whitelist, ExprNodePtr blacklist)
    : _tags(std::move(tags)),
      _excludeFields(std::move(excludeFields)),
      _parser(std::move(parser)),
      _whitelist(std::move(whitelist)),
      _blacklist(std::move(blacklist)) {
    // A later tag of the same name wins, as it did when tags were set one by one.
    for (const auto& tag : _tags) _tagFields.insert_or_assign(tag.first, FieldValue(tag.second));
}

bool EventAssembler::AssembleEvent(std::string message, FieldMap fields, std::shared_ptr<Event>& event) {
    static TimeCounter counter("EventAssembler::AssembleEvent", 1);
    ScopedTimer timer(counter, SteadyCoarseNowNs);  // once per entry: the cheap clock

    Context context(std::move(fields), event);
    event->text = std::move(message);
    return DoAssembleEvent(context);
}

bool EventAssembler::DoAssembleEvent(Context& context) {
    Event& event = *context.event;
    if (_parser) {
        if (!event.text.empty()) {
            // The collector's fields stay where the parser set none of their name; the tags get
            // their places now, so that setting them after the filters moves no field.
            context.fields =
                _parser->Execute(event.text, std::move(context.fields), _tagFields.empty() ? nullptr : &_tagFields);
        } else {
            LOG_DEBUG << "Collector doesn't provide message text. Will not execute parser for this event.";
        }
    }

    if (!ApplyFilters(context)) {
        context.event.reset();
        return false;
    }

    MergeFields(context.fields, _tagFields, true);
    for (const std::string& name : _excludeFields) context.fields.erase(name);
    event.SetFields(context.fields);
    return true;
}

bool EventAssembler::ApplyFilters(Context& context) const {
    // Filters meet undefined fields on many events: their errors come back without a throw.
    Value result;
    ExprError failure;
    if (_whitelist) {
        try {
            if (!_whitelist->TryEvaluate(&context, result, failure)) {
                LOG_DEBUG2 << "White list expression evaluation throws exception: " << failure.Message();
                return false;
            }
            if (!CountsAsTrue(result)) return false;
        } catch (const std::exception& error) {
            LOG_DEBUG2 << "White list expression evaluation throws exception: " << error.what();
            return false;
        }
    }
    if (_blacklist) {
        try {
            if (!_blacklist->TryEvaluate(&context, result, failure)) {
                LOG_DEBUG2 << "Black list expression evaluation throws exception: " << failure.Message();
            } else if (CountsAsTrue(result)) {
                return false;
            }
        } catch (const std::exception& error) {
            LOG_DEBUG2 << "Black list expression evaluation throws exception: " << error.what();
        }
    }
    return true;
}

Value EventAssembler::Context::GetVariable(const std::string& name, bool& found) {
    const auto field = fields.find(name);
    // A tag's place counts as no field: the filters do not see tags.
    if (field == fields.end() || field->second.IsPlaceholder()) {
        found = name == kFieldText;
        return found ? Value(event->text) : Value();
    }
    found = true;
    const FieldValue& value = field->second;
    if (value.value.GetType() == Value::Empty && value.length != 0) {
        const std::string_view text(event->text);
        const size_t start = std::min<size_t>(value.start, text.size());
        return Value(text.substr(start, value.length));
    }
    return value.value;
}

Value EventAssembler::Context::GetIndexedVariable(std::int32_t, bool& found) {
    found = false;
    return Value();
}

std::shared_ptr<Event> CreateFLogEvent(const std::wstring& text, const std::string& filePath,
                                       const std::string& hostName, const boost::posix_time::ptime& time,
                                       EventAssembler& assembler) {
    return CreateFLogEvent(wstring_to_utf8(text), filePath, hostName, time, assembler);
}

std::shared_ptr<Event> CreateFLogEvent(std::string text, const std::string& filePath, const std::string& hostName,
                                       const boost::posix_time::ptime& time, EventAssembler& assembler) {
    // Already in name order: the map takes them without a search or a shift.
    FieldMap::value_type sorted[] = {{kFieldFilepath, FieldValue(Value(filePath))},
                                     {kFieldHostname, FieldValue(Value(hostName))},
                                     {kFieldTimestamp, FieldValue(Value(time))}};
    FieldMap fields(boost::container::ordered_unique_range, std::make_move_iterator(std::begin(sorted)),
                    std::make_move_iterator(std::end(sorted)));

    std::shared_ptr<Event> event = std::make_shared<FLogEvent>();
    assembler.AssembleEvent(std::move(text), std::move(fields), event);
    return event;
}
