// The event model: one log entry on its way from a file to the server, with its named, typed
// fields; the shared field names and the rules for names; and the table of event creators by
// type code, from which an event's binary form is read back.
#pragma once

#include "common/core/Value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/container/flat_map.hpp>

class BinaryDeserializer;
class BinarySerializer;
class JsonMsg;
class JsonMsgWriter;
struct FLogMsg;

// The value of one event field and the slice of the event text (UTF-8 bytes) it came from. An
// empty value with a slice stands for the slice's text.
struct FieldValue {
    static constexpr std::uint16_t kNoSlice = 0xFFFF;
    static constexpr std::uint16_t kPlaceholderLength = 0xFFFF;

    FieldValue() = default;
    FieldValue(Value value) noexcept : value(std::move(value)) {}
    FieldValue(Value value, std::uint16_t start, std::uint16_t length) noexcept
        : value(std::move(value)), start(start), length(length) {}

    bool HasSlice() const noexcept { return start != kNoSlice; }

    // A place held for a field that comes later (a tag, set after the filters), so that setting
    // it moves no other field: no value, no slice and a length no field can have. It never
    // leaves the assembly of an event.
    static FieldValue Placeholder() noexcept {
        FieldValue place;
        place.length = kPlaceholderLength;
        return place;
    }
    bool IsPlaceholder() const noexcept {
        return start == kNoSlice && length == kPlaceholderLength && value.GetType() == Value::Empty;
    }
    bool operator==(const FieldValue& other) const {
        return value == other.value && start == other.start && length == other.length;
    }
    bool operator!=(const FieldValue& other) const { return !(*this == other); }

    Value value;
    std::uint16_t start = kNoSlice;
    std::uint16_t length = 0;
};

// The order of field names: by their bytes, as std::string compares them. The names of one
// event mostly differ in their first byte, which is compared here without a library call.
inline int CompareFieldNames(std::string_view a, std::string_view b) noexcept {
    if (!a.empty() && !b.empty() && a[0] != b[0]) {
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
    }
    return a.compare(b);
}

// The first eight bytes of a name as a number that orders as the bytes do (shorter names padded
// with zero bytes): names with different keys need no further comparison when sorting.
inline std::uint64_t FieldNameKey(std::string_view name) noexcept {
    const char* p = name.data();
    const std::size_t size = name.size();
    if (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        return __builtin_bswap64(word);
    }
    if (size >= 4) {
        // Two loads that overlap in the middle; the overlapping bytes land on the same places.
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + size - 4, 4);
        return std::uint64_t(__builtin_bswap32(first)) << 32 | std::uint64_t(__builtin_bswap32(last))
                                                                   << (64 - 8 * size);
    }
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < size; ++i) key |= std::uint64_t(static_cast<unsigned char>(p[i])) << (56 - 8 * i);
    return key;
}

struct FieldNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return CompareFieldNames(a, b) < 0; }
};

// An event's fields by name, ordered by the bytes of the name; lookups take any string type.
// Kept in one sorted array: an event has about ten fields and is built and dropped once per log
// entry, so one allocation beats a tree node per field. Inserting or erasing moves later fields:
// hold no reference or iterator across a change.
using FieldMap = boost::container::flat_map<std::string, FieldValue, FieldNameLess>;

// Adds the fields of `from` to `into` in one backward pass over `into`; of equal names `into`
// keeps its own unless `replace`. The rvalue form moves from `from` and leaves it unspecified.
void MergeFields(FieldMap& into, FieldMap&& from, bool replace);
void MergeFields(FieldMap& into, const FieldMap& from, bool replace);

// Field names that components set.
inline constexpr char kFieldHostname[] = "hostname";
inline constexpr char kFieldTimestamp[] = "timestamp";
inline constexpr char kFieldText[] = "text";
inline constexpr char kFieldAppname[] = "appname";
inline constexpr char kFieldFilepath[] = "filepath";
// Names that may not be used for tags or configured fields.
inline constexpr const char* kReservedFieldNames[] = {"event_type", "source", "hostname", "text"};

// Type codes of events, which lead their binary form. The codes 0, 2, 4 and 5 are free.
enum class EventTypeId : std::uint8_t {
    Event = 1,
    FLogEvent = 3,
};
inline constexpr std::size_t kEventTypeCount = 6;

class EventCreatorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Event {
public:
    Event() = default;
    // A copy has the text and the fields, and no id.
    Event(const Event& other) : text(other.text), fields(other.fields) {}
    Event& operator=(const Event&) = delete;
    // No virtual destructor: an event is destroyed through the shared pointer made for its
    // own class.

    // A new, empty event.
    static std::shared_ptr<Event> Create();

    // The event's dump to the log at debug level 2: `prefix`, then one record per field.
    virtual void Trace(const std::string& prefix) const;
    virtual EventTypeId GetType() const;
    // Fills a flat record; this base version does nothing.
    virtual void ConvertToFLogMsg(FLogMsg& record) const;
    // Makes the root of `message` an object holding the event: "id", "fields", "text" and,
    // when the event has a "timestamp" field, "timestamp". Character positions count the
    // characters of the text as it is sent (ill-formed UTF-8 repaired). Throws
    // Value::BadConversion for a binary field.
    virtual void ConvertToJsonMsg(JsonMsg& message) const;
    // Writes the same message, byte for byte, straight to `writer` without building a document
    // (the transport's way, once per event sent). False when nothing was written. A type that
    // overrides ConvertToJsonMsg overrides this too. Throws as ConvertToJsonMsg does.
    virtual bool WriteJsonMsg(JsonMsgWriter& writer) const;
    // The type code, then the text and the fields.
    virtual void Serialize(BinarySerializer& writer) const;
    virtual std::shared_ptr<Event> Clone() const;
    // Reads what Serialize wrote after the type code; SerializerError on a malformed form.
    virtual void Deserialize(BinaryDeserializer& reader);

    // Moves `newFields` in (leaving it empty), then drops, with a warning each, fields whose
    // names are longer than 64 characters and string or binary values above 65536 bytes.
    void SetFields(FieldMap& newFields);
    // The value of the "timestamp" field; empty when there is none.
    Value GetTimestamp() const;

    std::string text;  // UTF-8
    FieldMap fields;
    std::int64_t id = 0;  // assigned by the queue
};

// Checks a configured field or tag name; on failure returns false and, when `error` is not
// null, stores the reason there. Never throws.
bool ValidateFieldName(const std::string& name, std::string* error);
// Rewrites a field name taken from data into a usable one (letters, digits, kana and '_',
// not starting with a digit, lower case); false with the reason when it cannot be used.
bool SanitizeFieldName(std::string& name, std::string* error);

using EventCreator = std::shared_ptr<Event> (*)();
using EventCreatorTable = std::array<EventCreator, kEventTypeCount>;

// Throws EventCreatorError for a taken code, a null creator or a code outside the table.
void RegisterEventCreator(EventTypeId type, EventCreator creator);
// The table, empty until creators are registered.
EventCreatorTable& GetEventCreators();
// Registers the creators of the built-in event types; safe to call more than once. Called from
// main and from tests instead of relying on static initialisation.
void RegisterBuiltInEventTypes();
