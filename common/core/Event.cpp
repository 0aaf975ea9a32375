#include "common/core/Event.h"

#include "common/core/BinarySerializer.h"
#include "common/json/JsonMsg.h"
#include "common/json/JsonMsgWriter.h"
#include "common/platform/TextClass.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"
#include "common/utils/StringUtils.h"
#include "common/utils/Utf8Repair.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

constexpr std::size_t kMaxFieldNameChars = 64;
constexpr std::size_t kMaxFieldValueBytes = 65536;
constexpr std::uint8_t kStringItem = Value::String;
constexpr std::uint8_t kUInt64Item = Value::UInt64;

// Characters of UTF-8 text: bytes that are not continuation bytes.
std::size_t CountChars(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

bool IsReservedName(std::string_view name) {
    for (const char* reserved : kReservedFieldNames) {
        if (name == reserved) {
            return true;
        }
    }
    return false;
}

bool IsNameChar(wchar_t c) { return c == L'_' || platform::IsCharAlphaNumeric(c) || IsLetterOrKana(c); }

// A name as wide text, with ill-formed UTF-8 standing as U+FFFD (which no rule accepts) instead
// of vanishing.
std::wstring NameToWide(const std::string& name) {
    if (IsValidUtf8(name)) {
        return utf8_to_wstring(name);
    }
    return utf8_to_wstring(RepairUtf8(name));
}

bool Fail(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}

std::string TooLongMessage(const std::string& name) {
    return "Field name '" + name.substr(0, kMaxFieldNameChars) + "...' is too long. Max allowed length is " +
           std::to_string(kMaxFieldNameChars) + " characters.";
}

std::string ReservedMessage(const std::string& name) { return "'" + name + "' is not allowed to use as field name."; }

// The value's text, cut before its first line feed.
std::string FirstLine(const Value& value) {
    std::string line = value.ToString();
    const auto end = line.find('\n');
    if (end != std::string::npos) {
        line.erase(end);
    }
    return line;
}

// The "content" member of a field whose value is not a string: its text form, left out when it
// is exactly the slice of the event text the field came from. False: no member.
bool OtherContent(const std::string& text, const FieldValue& field, std::string& content) {
    if (field.value.GetType() == Value::Empty) {
        return false;
    }
    content = field.value.ToString();
    const bool sameAsSlice = field.HasSlice() && field.length != 0 &&
                             std::size_t(field.start) + field.length <= text.size() &&
                             text.compare(field.start, field.length, content) == 0;
    return !sameAsSlice;
}

// A field's slice in characters of the text as sent.
struct CharSpan {
    unsigned start;
    unsigned length;
};

CharSpan CharPositions(RepairedCharCounter& counter, const FieldValue& field) {
    const unsigned start = counter.ToCharOffset(field.start);
    const unsigned length =
        field.length == 0 ? 0 : counter.ToCharOffset(std::size_t(field.start) + field.length) - start;
    return {start, length};
}

}  // namespace

std::shared_ptr<Event> Event::Create() { return std::make_shared<Event>(); }

EventTypeId Event::GetType() const { return EventTypeId::Event; }

void Event::Trace(const std::string& prefix) const {
    if (!Logger::IsEnabled(Logger::Debug2)) {
        return;
    }
    LOG_DEBUG2 << prefix;
    for (const auto& [name, field] : fields) {
        LOG_DEBUG2 << name << " : " << FirstLine(field.value);
    }
}

void Event::ConvertToFLogMsg(FLogMsg&) const {}

void Event::ConvertToJsonMsg(JsonMsg& message) const {
    auto& root = message.Root();
    if (!root.IsObject()) {
        root.SetObject();
    }
    message.AddValue(root, "id", Value(id));

    const auto timestamp = fields.find(std::string_view(kFieldTimestamp));
    auto& array = message.AddArray(root, "fields");
    array.Reserve(static_cast<rapidjson::SizeType>(fields.size()), message.GetAllocator());
    // Positions count the characters of the text as the writer sends it.
    RepairedCharCounter counter(text);
    std::string content;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it == timestamp) {
            continue;
        }
        const FieldValue& field = it->second;
        auto& object = message.AddObject(array, std::string_view());
        message.AddString(object, "name", it->first);

        if (field.value.GetType() == Value::String) {
            message.AddString(object, "content", field.value.GetString());
        } else if (OtherContent(text, field, content)) {
            message.AddString(object, "content", content);
        }

        if (field.HasSlice()) {
            const CharSpan span = CharPositions(counter, field);
            message.AddValue(object, "startPosition", Value(span.start));
            message.AddValue(object, "length", Value(span.length));
        }
    }

    message.AddString(root, "text", text);
    if (timestamp != fields.end()) {
        message.AddValue(root, "timestamp", timestamp->second.value);
    }
}

bool Event::WriteJsonMsg(JsonMsgWriter& writer) const {
    // The shape is fixed: written in pieces with the names and separators between them
    // precomposed, instead of a call per name, bracket and value.
    writer.RawStart();
    writer.Raw(R"({"id":)");
    writer.RawInt64(id);

    // The timestamp goes last; found on the way, which costs less than a search.
    const FieldValue* timestamp = nullptr;
    writer.Raw(R"(,"fields":[)");
    RepairedCharCounter counter(text);
    std::string content;
    std::string_view open = R"({"name":)";
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->first == std::string_view(kFieldTimestamp)) {
            timestamp = &it->second;
            continue;
        }
        const FieldValue& field = it->second;
        writer.Raw(open);
        open = R"(,{"name":)";
        writer.RawString(it->first);

        if (field.value.GetType() == Value::String) {
            writer.Raw(R"(,"content":)");
            writer.RawString(field.value.GetString());
        } else if (OtherContent(text, field, content)) {
            writer.Raw(R"(,"content":)");
            writer.RawString(content);
        }

        if (field.HasSlice()) {
            const CharSpan span = CharPositions(counter, field);
            writer.Raw(R"(,"startPosition":)");
            writer.RawUint64(span.start);
            writer.Raw(R"(,"length":)");
            writer.RawUint64(span.length);
        }
        writer.Raw("}");
    }
    writer.Raw(R"(],"text":)");
    writer.RawString(text);
    if (timestamp != nullptr) {
        writer.Raw(R"(,"timestamp":)");
        writer.RawValue(timestamp->value);
    }
    writer.Raw("}");
    writer.RawEnd();
    return true;
}

void Event::Serialize(BinarySerializer& writer) const {
    writer.WriteUInt64(static_cast<std::uint64_t>(GetType()));
    writer.WriteString(text);
    writer.WriteUInt64(fields.size());
    for (const auto& [name, field] : fields) {
        writer.WriteString(name);
        field.value.Serialize(writer);
        writer.WriteUInt64(field.start);
        writer.WriteUInt64(field.length);
    }
}

void Event::Deserialize(BinaryDeserializer& reader) {
    if (reader.ReadType() != kStringItem) {
        throw SerializerError("Can't deserialize Event message text, UTF8String type expected");
    }
    std::string newText = reader.ReadString();
    if (reader.ReadType() != kUInt64Item) {
        throw SerializerError("Can't deserialize Event attributes count, uint64_t type expected");
    }
    const std::uint64_t count = reader.ReadUInt64();
    FieldMap newFields;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (reader.ReadType() != kStringItem) {
            throw SerializerError("Can't deserialize Event attribute name, UTF8String type expected");
        }
        std::string name = reader.ReadString();
        FieldValue field;
        field.value.Deserialize(reader);
        field.start = static_cast<std::uint16_t>(reader.ReadTaggedUInt64());
        field.length = static_cast<std::uint16_t>(reader.ReadTaggedUInt64());
        newFields.insert_or_assign(std::move(name), std::move(field));
    }
    text = std::move(newText);
    fields = std::move(newFields);
}

std::shared_ptr<Event> Event::Clone() const { return std::make_shared<Event>(*this); }

namespace {

// `from` is a FieldMap, moved from when `Source` is an rvalue reference.
template <class Source>
void MergeSorted(FieldMap& into, Source&& from, bool replace) {
    if (from.empty()) return;
    constexpr bool move = !std::is_lvalue_reference_v<Source>;
    auto take = [](auto& field) -> decltype(auto) {
        if constexpr (move) {
            return std::move(field);
        } else {
            return static_cast<const std::remove_reference_t<decltype(field)>&>(field);
        }
    };
    FieldMap::sequence_type fields = into.extract_sequence();
    auto source = from.begin();
    // Equal names first: they take no new place.
    std::size_t equal = 0;
    for (std::size_t i = 0; i < fields.size() && source != from.end();) {
        const int order = CompareFieldNames(fields[i].first, source->first);
        if (order < 0) {
            ++i;
        } else if (order > 0) {
            ++source;
        } else {
            if (replace) fields[i].second = take(source->second);
            ++equal;
            ++i;
            ++source;
        }
    }
    const std::size_t own = fields.size();
    fields.resize(own + from.size() - equal);
    // Backward, so that every field moves once; the loop ends when the new ones are placed.
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(own) - 1;
    std::ptrdiff_t k = static_cast<std::ptrdiff_t>(fields.size()) - 1;
    for (auto next = from.end(); next != from.begin() && k != i;) {
        --next;
        const int order = i >= 0 ? CompareFieldNames(fields[i].first, next->first) : -1;
        if (order > 0) {
            fields[k--] = std::move(fields[i--]);
            ++next;  // the same source field again
        } else if (order == 0) {
            fields[k--] = std::move(fields[i--]);
        } else {
            fields[k].first = take(next->first);
            fields[k].second = take(next->second);
            --k;
        }
    }
    into.adopt_sequence(boost::container::ordered_unique_range, std::move(fields));
}

}  // namespace

void MergeFields(FieldMap& into, FieldMap&& from, bool replace) { MergeSorted(into, std::move(from), replace); }

void MergeFields(FieldMap& into, const FieldMap& from, bool replace) { MergeSorted(into, from, replace); }

void Event::SetFields(FieldMap& newFields) {
    if (&newFields != &fields) {
        fields = std::move(newFields);
        newFields.clear();
    }
    for (auto it = fields.begin(); it != fields.end();) {
        const std::string& name = it->first;
        if (name.size() > kMaxFieldNameChars) {
            const std::size_t chars = CountChars(name);
            if (chars > kMaxFieldNameChars) {
                ORVA_LOG_SUPPRESSED(Logger::Warning)
                    << "Field name size is too big: " << chars << " chars. Ignoring the field.";
                it = fields.erase(it);
                continue;
            }
        }
        const Value& value = it->second.value;
        std::size_t size = 0;
        if (value.GetType() == Value::String) {
            size = value.GetString().size();
        } else if (value.GetType() == Value::Binary) {
            size = value.GetBinary().size();
        }
        if (size > kMaxFieldValueBytes) {
            ORVA_LOG_SUPPRESSED(Logger::Warning)
                << "Field '" << name << "' value size is too big: " << size << " bytes. Ignoring the field.";
            it = fields.erase(it);
            continue;
        }
        ++it;
    }
}

Value Event::GetTimestamp() const {
    const auto it = fields.find(std::string_view(kFieldTimestamp));
    return it != fields.end() ? it->second.value : Value();
}

bool ValidateFieldName(const std::string& name, std::string* error) {
    if (name.empty()) {
        return Fail(error, "Tag name cannot be empty");
    }
    const std::wstring wide = NameToWide(name);
    if (Utf16Length(wide) > kMaxFieldNameChars) {
        return Fail(error, TooLongMessage(name));
    }
    if (wide.empty() || !(wide[0] == L'_' || platform::IsCharAlpha(wide[0]))) {
        return Fail(error, "'" + name +
                               "' is not a valid field name. Field name should begin with a letter "
                               "or underscore character.");
    }
    for (const wchar_t c : wide) {
        if (!IsNameChar(c)) {
            return Fail(error, "'" + name +
                                   "' is not a valid field name. Field name can contain letters, "
                                   "decimal digits or underscore character only.");
        }
    }
    if (IsReservedName(name)) {
        return Fail(error, ReservedMessage(name));
    }
    return true;
}

bool SanitizeFieldName(std::string& name, std::string* error) {
    if (name.empty()) {
        return Fail(error, "Field name cannot be empty");
    }
    std::wstring wide = NameToWide(name);
    for (wchar_t& c : wide) {
        if (!IsNameChar(c)) {
            c = L'_';
        }
    }
    if (wide.empty() || !(wide[0] == L'_' || IsLetterOrKana(wide[0]))) {
        wide.insert(wide.begin(), L'_');
    }
    if (Utf16Length(wide) > kMaxFieldNameChars) {
        return Fail(error, TooLongMessage(name));
    }
    name = utf8_to_lower(wstring_to_utf8(wide));
    if (IsReservedName(name)) {
        return Fail(error, ReservedMessage(name));
    }
    return true;
}

EventCreatorTable& GetEventCreators() {
    static EventCreatorTable table{};
    return table;
}

void RegisterEventCreator(EventTypeId type, EventCreator creator) {
    const auto code = static_cast<std::size_t>(type);
    auto& table = GetEventCreators();
    if (code >= table.size()) {
        throw EventCreatorError("Event type code out of range: " + std::to_string(code));
    }
    if (table[code] != nullptr) {
        throw EventCreatorError("Duplicate Event constructor registration for type: " + std::to_string(code));
    }
    if (creator == nullptr) {
        throw EventCreatorError("Event constructor can not be null");
    }
    table[code] = creator;
}

void RegisterBuiltInEventTypes() {
    if (GetEventCreators()[static_cast<std::size_t>(EventTypeId::Event)] == nullptr) {
        RegisterEventCreator(EventTypeId::Event, &Event::Create);
    }
}
