#include "common/parsers/ParseExecutor.h"

#include "common/utils/Logger.h"
#include "common/utils/PerfCounter.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>
#include <vector>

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

// One field that will be kept, and how its value is made: from the parser's field, a default
// taken over whole, or a placeholder.
struct Pending {
    enum Kind : uint8_t { Typed, Slice, Copy, EmptyAt, EmptyNowhere, Preset, Place };

    const std::string& Name() const { return *name; }

    const std::string* name;
    Kind kind;
    uint16_t start;
    uint16_t length;
    Field* field;
    FieldMap::value_type* preset;
};

// The kept fields of one entry, in name order once sorted; a few dozen live on the stack. The
// sort moves small keys, not the fields' records.
class PendingFields {
public:
    void Reserve(size_t count) {
        if (count > kLocal) {
            _heapItems.reserve(count);
            _heapOrder.reserve(count);
        }
    }
    void Add(Field& field, Pending::Kind kind, uint16_t start, uint16_t length) {
        Push({&field.name, kind, start, length, &field, nullptr}, FieldNameKey(field.name));
    }
    void Add(FieldMap::value_type& preset) {
        Push({&preset.first, Pending::Preset, 0, 0, nullptr, &preset}, FieldNameKey(preset.first));
    }
    void AddPlace(const std::string& name) {
        Push({&name, Pending::Place, 0, 0, nullptr, nullptr}, FieldNameKey(name));
    }
    size_t Size() const { return _size; }
    // The i-th in name order, after Sort.
    const Pending& operator[](size_t i) const { return Items()[Order()[i].index]; }

    // By name, then by arrival: of equal names the earliest comes first.
    void Sort() {
        const Pending* items = Items();
        Key* order = Order();
        const auto before = [items](const Key& a, const Key& b) {
            if (a.key != b.key) return a.key < b.key;
            const int byName = CompareFieldNames(items[a.index].Name(), items[b.index].Name());
            return byName < 0 || (byName == 0 && a.index < b.index);
        };
        if (_size > kLocal) {
            std::sort(order, order + _size, before);
            return;
        }
        for (size_t i = 1; i < _size; ++i) {
            const Key held = order[i];
            size_t j = i;
            for (; j > 0 && before(held, order[j - 1]); --j) order[j] = order[j - 1];
            order[j] = held;
        }
    }

private:
    static constexpr size_t kLocal = 48;
    struct Key {
        uint64_t key;    // the name's first eight bytes, ordered as the bytes are
        uint32_t index;  // the order of arrival
    };

    void Push(const Pending& item, uint64_t key) {
        const Key entry{key, static_cast<uint32_t>(_size)};
        if (_size < kLocal && _heapItems.empty()) {
            _localItems[_size] = item;
            _localOrder[_size] = entry;
        } else {
            if (_heapItems.empty()) {
                _heapItems.assign(_localItems, _localItems + _size);
                _heapOrder.assign(_localOrder, _localOrder + _size);
            }
            _heapItems.push_back(item);
            _heapOrder.push_back(entry);
        }
        ++_size;
    }
    const Pending* Items() const { return _heapItems.empty() ? _localItems : _heapItems.data(); }
    const Key* Order() const { return _heapOrder.empty() ? _localOrder : _heapOrder.data(); }
    Key* Order() { return _heapOrder.empty() ? _localOrder : _heapOrder.data(); }

    Pending _localItems[kLocal];
    Key _localOrder[kLocal];
    std::vector<Pending> _heapItems;
    std::vector<Key> _heapOrder;
    size_t _size = 0;
};

}  // namespace

FieldMap ParseExecutor::Execute(const std::string& message, FieldMap&& defaults, const FieldMap* places) const {
    static TimeCounter counter("ParseExecutor::Execute", 1);
    ScopedTimer timer(counter, SteadyCoarseNowNs);  // once per entry: the cheap clock

    if (!_parser) return std::move(defaults);
    // Every field is first judged and placed in name order, then made once where it belongs: no
    // field is moved about to sort them. Spans of later fields may point into the values of
    // earlier ones, so the list lives until the end and its values are copied, not moved.
    FieldList fields;
    PendingFields pending;
    try {
        const std::string_view text(message);
        fields = _parser->Execute(text, std::string());
        pending.Reserve(fields.size() + defaults.size() + (places != nullptr ? places->size() : 0));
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
                pending.Add(field, Pending::Typed, positioned ? place.start : uint16_t(0),
                            positioned ? static_cast<uint16_t>(field.span.size()) : uint16_t(0));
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
                    pending.Add(field, Pending::Slice, place.start, static_cast<uint16_t>(field.span.size()));
                } else {
                    // Text of a decoded string, which dies with the field list.
                    pending.Add(field, Pending::Copy, 0, 0);
                }
            } else if (place.inside) {
                pending.Add(field, Pending::EmptyAt, place.start, 0);
            } else {
                pending.Add(field, Pending::EmptyNowhere, 0, 0);
            }
        }
    } catch (const std::exception& e) {
        LOG_DEBUG << L"Parser execute throw exception: " << e.what();
    }
    // Behind the entry's own fields, so that a name the entry gave keeps the entry's value.
    for (auto& preset : defaults) pending.Add(preset);
    if (places != nullptr) {
        for (const auto& place : *places) pending.AddPlace(place.first);
    }
    pending.Sort();

    // Exactly as many as kept at most: fields that join later (tags) have their places already,
    // and a queued event should not carry room it never uses.
    FieldMap::sequence_type kept;
    kept.reserve(pending.Size());
    const std::string* last = nullptr;
    for (size_t i = 0; i < pending.Size(); ++i) {
        const Pending& item = pending[i];
        const std::string& name = item.Name();
        if (last != nullptr && *last == name) continue;  // of equal names the earliest stays
        if (item.kind == Pending::Preset) {
            kept.emplace_back(std::move(item.preset->first), std::move(item.preset->second));
            last = &kept.back().first;
            continue;
        }
        if (item.kind == Pending::Place) {
            kept.emplace_back(name, FieldValue::Placeholder());
            last = &kept.back().first;
            continue;
        }
        Field& field = *item.field;
        switch (item.kind) {
        case Pending::Typed:
            kept.emplace_back(std::move(field.name), FieldValue(field.value, item.start, item.length));
            break;
        case Pending::Slice: {
            auto& slice = kept.emplace_back();
            slice.first = std::move(field.name);
            slice.second.start = item.start;
            slice.second.length = item.length;
            break;
        }
        case Pending::Copy:
            kept.emplace_back(std::move(field.name), FieldValue(Value(std::string(field.span))));
            break;
        case Pending::EmptyAt:
            kept.emplace_back(std::move(field.name), FieldValue(Value(std::string()), item.start, uint16_t(0)));
            break;
        case Pending::EmptyNowhere:
            kept.emplace_back(std::move(field.name), FieldValue(Value(std::string())));
            break;
        case Pending::Preset:
        case Pending::Place:
            break;
        }
        last = &kept.back().first;
    }
    FieldMap result;
    result.adopt_sequence(boost::container::ordered_unique_range, std::move(kept));
    return result;
}
