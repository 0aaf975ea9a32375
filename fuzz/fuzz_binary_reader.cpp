// The binary form of values and events, read back: the first byte picks a sequence of values or
// one event. Whatever is read must render as text and JSON and be written back to the same
// bytes' meaning: reading the written form gives an equal result.
#include "common/core/BinarySerializer.h"
#include "common/core/Event.h"
#include "common/core/Value.h"
#include "common/json/JsonMsg.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <vector>

namespace {

bool SameValue(const Value& a, const Value& b) {
    // NaN never equals itself; its bits come back all the same.
    if (a.GetType() == Value::Double && b.GetType() == Value::Double && std::isnan(a.GetDouble())) {
        return std::isnan(b.GetDouble());
    }
    return a == b;
}

void Render(const Value& value) {
    if (value.GetType() != Value::Binary) {
        value.ToString();
        value.ToTraceString();
    }
    JsonMsg message;
    message.Root().SetObject();
    if (value.GetType() != Value::Empty) message.AddValue(message.Root(), "v", value);
    message.ToString();
}

void ReadValues(std::istream& in) {
    std::vector<Value> values;
    try {
        BinaryDeserializer reader(in);
        while (in.peek() != std::char_traits<char>::eof() && values.size() < 4096) {
            Value value;
            value.Deserialize(reader);
            values.push_back(value);
        }
    } catch (const SerializerError&) {
    } catch (const Value::BadDeserializer&) {
    }
    std::ostringstream out;
    BinarySerializer writer(out);
    for (const Value& value : values) {
        Render(value);
        value.Serialize(writer);
    }
    std::istringstream again(out.str());
    BinaryDeserializer reader(again);
    for (const Value& value : values) {
        Value back;
        back.Deserialize(reader);
        FUZZ_CHECK(SameValue(back, value));
    }
}

void ReadEvent(std::istream& in) {
    RegisterBuiltInEventTypes();
    std::shared_ptr<Event> event;
    try {
        BinaryDeserializer reader(in);
        const std::uint64_t type = reader.ReadTaggedUInt64();
        if (type >= kEventTypeCount || GetEventCreators()[type] == nullptr) return;
        event = GetEventCreators()[type]();
        event->Deserialize(reader);
    } catch (const SerializerError&) {
        return;
    } catch (const Value::BadDeserializer&) {
        return;
    }
    try {
        JsonMsg message;
        event->ConvertToJsonMsg(message);
        message.ToString();
    } catch (const Value::BadConversion&) {
        // A binary field has no JSON form.
    }
    std::ostringstream out;
    BinarySerializer writer(out);
    event->Serialize(writer);
    std::istringstream again(out.str());
    BinaryDeserializer reader(again);
    FUZZ_CHECK(reader.ReadTaggedUInt64() == static_cast<std::uint64_t>(event->GetType()));
    const std::shared_ptr<Event> back = GetEventCreators()[static_cast<size_t>(event->GetType())]();
    back->Deserialize(reader);
    FUZZ_CHECK(back->text == event->text);
    FUZZ_CHECK(back->fields.size() == event->fields.size());
    for (auto a = back->fields.begin(), b = event->fields.begin(); a != back->fields.end(); ++a, ++b) {
        FUZZ_CHECK(a->first == b->first && a->second.start == b->second.start && a->second.length == b->second.length &&
                   SameValue(a->second.value, b->second.value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const bool event = input.Choose(2) == 1;
    std::istringstream in(input.Rest());
    if (event) {
        ReadEvent(in);
    } else {
        ReadValues(in);
    }
    return 0;
}
