// Compact JSON written straight to text, without building a document first: the form the
// transport renders every event in, so that a batch costs no tree and no allocation per event.
// It writes exactly the bytes JsonMsg::ToString writes for the same values: ill-formed UTF-8 in
// strings and names becomes U+FFFD, control characters are escaped, a double JSON cannot hold
// is null, and a Value has the form JsonMsg::ConvertToJSON gives it.
//
// Contract: the caller writes one well-formed value per text (a check of the JSON library
// throws JsonError otherwise); Clear starts the next one and keeps the memory, so a writer that
// is reused stops allocating once its buffers have grown. Not thread-safe; one per thread.
//
//     JsonStreamWriter writer;
//     writer.StartObject();
//     writer.Key("id");
//     writer.Int64(7);
//     writer.EndObject();
//     body.append(writer.Text());   // {"id":7}
#pragma once

#include "common/cfapi/RapidJson.h"
#include "common/core/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

class JsonStreamWriter {
public:
    JsonStreamWriter();
    JsonStreamWriter(const JsonStreamWriter&) = delete;
    JsonStreamWriter& operator=(const JsonStreamWriter&) = delete;

    // Drops the text written so far and starts a new value.
    void Clear();
    // The text written since the last Clear.
    std::string_view Text() const { return std::string_view(_buffer.GetString(), _buffer.GetSize()); }

    void StartObject() { _writer.StartObject(); }
    void EndObject() { _writer.EndObject(); }
    void StartArray() { _writer.StartArray(); }
    void EndArray() { _writer.EndArray(); }
    void Key(std::string_view name);
    void String(std::string_view text);
    void Int64(std::int64_t value) { _writer.Int64(value); }
    void Uint64(std::uint64_t value) { _writer.Uint64(value); }
    // NaN and the infinities are written as null.
    void Double(double value);
    void Null() { _writer.Null(); }
    // An empty value is written as null after the error line of JsonMsg::ConvertToJSON.
    void WriteValue(const Value& value);

private:
    // `text` as the writer may take it: itself when valid UTF-8, else its repaired copy.
    std::string_view Repaired(std::string_view text);

    rapidjson::StringBuffer _buffer;
    rapidjson::Writer<rapidjson::StringBuffer> _writer;
    std::string _scratch;
};
