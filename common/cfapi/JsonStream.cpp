#include "common/cfapi/JsonStream.h"

#include "common/utils/Logger.h"
#include "common/utils/Utf8Repair.h"

#include <cmath>
#include <limits>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

rapidjson::SizeType JsonLength(std::size_t length) {
    if (length > std::numeric_limits<rapidjson::SizeType>::max()) {
        throw JsonError("Text too long for a JSON value: " + std::to_string(length) + " bytes");
    }
    return static_cast<rapidjson::SizeType>(length);
}

}  // namespace

JsonStreamWriter::JsonStreamWriter() : _buffer(nullptr, 1024), _writer(_buffer) {}

void JsonStreamWriter::Clear() {
    _buffer.Clear();
    _writer.Reset(_buffer);
}

std::string_view JsonStreamWriter::Repaired(std::string_view text) {
    if (IsValidUtf8(text)) return text;
    _scratch.clear();
    AppendRepairedUtf8(text, _scratch);
    return _scratch;
}

void JsonStreamWriter::Key(std::string_view name) {
    const std::string_view text = Repaired(name);
    _writer.Key(text.data(), JsonLength(text.size()));
}

void JsonStreamWriter::String(std::string_view text) {
    const std::string_view repaired = Repaired(text);
    _writer.String(repaired.data(), JsonLength(repaired.size()));
}

void JsonStreamWriter::Double(double value) {
    if (std::isfinite(value)) {
        _writer.Double(value);
    } else {
        _writer.Null();
    }
}

void JsonStreamWriter::WriteValue(const Value& value) {
    switch (value.GetType()) {
        case Value::Double:
            Double(value.GetDouble());
            return;
        case Value::Int64:
            Int64(value.GetInt64());
            return;
        case Value::UInt64:
            Uint64(value.GetUInt64());
            return;
        case Value::String:
            String(value.GetString());
            return;
        case Value::Time: {
            static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
            const auto time = value.GetTime();
            if (time.is_special()) {
                Null();
            } else {
                Int64((time - epoch).total_microseconds() / 1000);
            }
            return;
        }
        case Value::Binary: {
            StartArray();
            for (const std::uint8_t byte : value.GetBinary()) Int64(static_cast<std::int8_t>(byte));
            EndArray();
            return;
        }
        case Value::Empty:
            break;
    }
    LOG_ERROR << "ConvertToJSON: Attribute Value seems to be of unknown type or is EMPTY";
    Null();
}
