#include "common/parsers/ParseExecutor.h"

#include "common/utils/Logger.h"
#include "common/utils/PerfCounter.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

namespace {

// Where a span lies relative to the message it may point into.
struct SpanPlace {
    bool inside;     // wholly inside the message, and its end fits a 16-bit position
    uint16_t start;  // offset from the message's first byte, when inside
};

SpanPlace LocateSpan(std::string_view span, std::string_view message) {
    const std::less<const char*> before;
    const char* begin = message.data();
    const char* end = begin + message.size();
    const char* p = span.data();
    if (p == nullptr || before(p, begin) || before(end, p)) return {false, 0};
    const size_t offset = static_cast<size_t>(p - begin);
    // Entries are far shorter than 64 KiB; anything longer would wrap the 16-bit positions.
    if (span.size() > message.size() - offset || offset + span.size() > FieldValue::kNoSlice) return {false, 0};
    return {true, static_cast<uint16_t>(offset)};
}

}  // namespace

FieldMap ParseExecutor::Execute(const std::string& message, FieldMap&& defaults) const {
    static TimeCounter counter("ParseExecutor::Execute", 1);
    ScopedTimer timer(counter, SteadyCoarseNowNs);  // once per entry: the cheap clock

    FieldMap result;
    if (!_parser) return std::move(defaults);
    // In the parser's order first; sorted once at the end.
    FieldMap::sequence_type kept;
    try {
        const std::string_view text(message);
        FieldList fields = _parser->Execute(text, std::string());
        // Room for the defaults and the tags that join these later.
        kept.reserve(fields.size() + defaults.size() + 8);
        const bool debug = _parser->IsDebug();
        const std::wstring& parserName = _parser->GetName();

        for (Field& field : fields) {
            if (field.name.empty()) {
                if (debug) {
                    LOG_TRACE << L"Field without name returned by parser '" << parserName << L"'. Ignoring the field.";
                }
                continue;
            }
            const Value::Type type = field.value.GetType();
            const bool isTimestamp = field.name == std::string_view(kFieldTimestamp);

            if (type != Value::Empty) {
                if (isTimestamp) {
                    if (type != Value::Time) {
                        if (debug) {
                            LOG_TRACE << L"Field '" << field.name << L"' returned by parser '" << parserName
                                      << L"' has a " << field.value.GetTypeName()
                                      << L" type instead of time type. Ignoring the field.";
                        }
                        continue;
                    }
                    if (field.value.GetTime().is_not_a_date_time()) {
                        if (debug) {
                            LOG_TRACE << L"Field '" << field.name << L"' returned by parser '" << parserName
                                      << L" is not a date-time. Ignoring the field.";
                        }
                        continue;
                    }
                }
                const SpanPlace place = LocateSpan(field.span, text);
                const bool positioned = !field.span.empty() && place.inside;
                // Copied, not moved: spans of later fields may point into this string.
                kept.emplace_back(std::move(field.name),
                                  FieldValue(field.value, positioned ? place.start : uint16_t(0),
                                             positioned ? static_cast<uint16_t>(field.span.size()) : uint16_t(0)));
                continue;
            }

            if (isTimestamp) {
                if (debug) {
                    LOG_TRACE << L"Field '" << field.name << L"' returned by parser '" << parserName
                              << L"' has a string type instead of time type. Ignoring the field. To set the event "
                                 L"time-stamp by the parsed '"
                              << field.name << L"' field value, please use '" << L"field_decoder"
                              << L"' option in the parser section "
                              << L"to explicitly specify the field decoding by 'timestamp' parser."
                              << L" ex. field_decoder = {\"timestamp\":\"timestamp\"}";
                }
                continue;
            }

            const SpanPlace place = LocateSpan(field.span, text);
            if (!field.span.empty()) {
                if (place.inside) {
                    // Text of the entry itself: a position, no copy.
                    auto& slice = kept.emplace_back();
                    slice.first = std::move(field.name);
                    slice.second.start = place.start;
                    slice.second.length = static_cast<uint16_t>(field.span.size());
                } else {
                    // Text of a decoded string, which dies with the field list.
                    kept.emplace_back(std::move(field.name), FieldValue(Value(std::string(field.span))));
                }
            } else if (place.inside) {
                kept.emplace_back(std::move(field.name), FieldValue(Value(std::string()), place.start, uint16_t(0)));
            } else {
                kept.emplace_back(std::move(field.name), FieldValue(Value(std::string())));
            }
        }
    } catch (const std::exception& e) {
        LOG_DEBUG << L"Parser execute throw exception: " << e.what();
    }
    // Behind the entry's own fields, so that a name the entry gave keeps the entry's value.
    for (auto& field : defaults) kept.emplace_back(std::move(field.first), std::move(field.second));
    AdoptFields(result, std::move(kept));
    return result;
}
