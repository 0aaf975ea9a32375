// Compact JSON written straight into a caller's text (the transport's batch body), without
// building a document first, so that a batch costs no tree and no allocation per event. It
// writes exactly the bytes JsonMsg::ToString writes for the same values: ill-formed UTF-8 in
// strings and names becomes U+FFFD, control characters, '"' and '\' are escaped as the JSON
// library escapes them, numbers are formatted by the library's own routines, a double JSON
// cannot hold is null, and a Value has the form JsonMsg::ConvertToJSON gives it.
//
// Contract: the caller writes one well-formed value per Begin (names only inside objects,
// every container closed); the writer puts the commas and colons. Begin starts the next value
// and keeps the writer's memory, so a reused writer stops allocating once its buffers have
// grown. Strings longer than 4 GiB throw JsonError. Not thread-safe; one per thread.
//
// A value whose shape the caller knows (an event, once per event sent) may be written in pieces
// instead: RawStart puts the separator the value needs, then Raw appends JSON text as it is
// (brackets, quoted names, commas and colons) and the Raw value calls write as their namesakes do,
// without a separator; RawEnd puts them in the text, and Begin drops those of a value that was
// not ended (one that threw). The pieces must make one well-formed value; the writer checks nothing.
//
//     JsonMsgWriter writer;
//     writer.Begin(body);            // appends to `body`
//     writer.StartObject();
//     writer.Key("id");
//     writer.Int64(7);
//     writer.EndObject();            // body now ends with {"id":7}
#pragma once

#include "common/core/Value.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class JsonMsgWriter {
public:
    JsonMsgWriter();
    JsonMsgWriter(const JsonMsgWriter&) = delete;
    JsonMsgWriter& operator=(const JsonMsgWriter&) = delete;

    // Starts a new value, appended to `out` (which must outlive the writing).
    void Begin(std::string& out);
    // Starts a new value in the writer's own text.
    void Clear();
    // The writer's own text, written since the last Clear.
    std::string_view Text() const { return _own; }

    void StartObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void StartArray() { Open('['); }
    void EndArray() { Close(']'); }
    void Key(std::string_view name);
    void String(std::string_view text);
    void Int64(std::int64_t value);
    void Uint64(std::uint64_t value);
    // NaN and the infinities are written as null.
    void Double(double value);
    void Null();
    // An empty value is written as null after the error line of JsonMsg::ConvertToJSON.
    void WriteValue(const Value& value);

    // The pieces of a value of known shape, as described above.
    void RawStart() { Prefix(); }
    void Raw(std::string_view json) {
        std::memcpy(Stage(json.size()), json.data(), json.size());
        _staged += json.size();
    }
    void RawString(std::string_view text);
    void RawInt64(std::int64_t value);
    void RawUint64(std::uint64_t value);
    void RawValue(const Value& value);
    // Ends the pieces: what they wrote is in the text from here on.
    void RawEnd() { Flush(); }

private:
    // The separator before a value or name: "," between items, ":" after a name.
    void Prefix();
    void Open(char bracket);
    void Close(char bracket);
    // `text` quoted and escaped, after its repair when it is not valid UTF-8.
    void Quoted(std::string_view text);
    // Room for `bytes` more pieces; they reach the text in one piece at the next Flush.
    char* Stage(std::size_t bytes) {
        if (_stage.size() - _staged < bytes) GrowStage(bytes);
        return _stage.data() + _staged;
    }
    void GrowStage(std::size_t bytes);
    void Flush() {
        _out->append(_stage.data(), _staged);
        _staged = 0;
    }

    std::string* _out;
    std::string _own;
    std::string _scratch;
    struct Level {
        std::uint32_t items;  // written so far; names and values both count in objects
        bool array;
    };
    std::vector<Level> _levels;
    // Pieces not yet in the text: short appends to the caller's string cost a call each.
    std::vector<char> _stage;
    std::size_t _staged = 0;
};
