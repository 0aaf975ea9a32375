// The one way the program includes RapidJSON, so that every file sees the same configuration:
// a failed internal check throws JsonError instead of aborting the process (and nothing is
// declared noexcept that could meet such a check), and the 64-bit layout flags are fixed.
// Never include a RapidJSON header directly.
// Debian's RapidJSON 1.1.0 adds an offset to its stack's null pointer on the first push of every
// parse and write (clang's UBSan reports it); no setting here avoids it, since the stack is
// allocated lazily whatever its initial capacity: the fuzz build suppresses that one report.
//
// It is also the one way to read JSON: JsonDocument::Parse into a document, ReadJson for a
// handler of the reader's events. Both always read iteratively, with the reader's state on the
// heap, so that no nesting of a text from outside (a server's answer, tags, options, a log
// entry) can exhaust the stack. Outside common/json nothing may name RapidJSON's own document
// or reader or call its other ways in (the build's check fails on them).
//
//     JsonDocument answer;
//     if (answer.Parse(text).IsError() || !answer.IsObject()) ...
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#ifdef RAPIDJSON_RAPIDJSON_H_
#error "RapidJSON was included before common/json/RapidJson.h; include only the wrapper"
#endif

// A broken contract inside RapidJSON (a wrong value type, a bad index) or a value too large to
// be held in a JSON document.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#define RAPIDJSON_ASSERT(x) ((x) ? void(0) : throw JsonError("JSON check failed: " #x))
#define RAPIDJSON_HAS_CXX11_NOEXCEPT 0
#define RAPIDJSON_HAS_CXX11_RVALUE_REFS 1
#define RAPIDJSON_HAS_STDSTRING 1

static_assert(sizeof(void*) == 8, "the RapidJSON layout below is set for 64-bit builds");
#define RAPIDJSON_64BIT 1
#if defined(__x86_64__)
#define RAPIDJSON_48BITPOINTER_OPTIMIZATION 1
#else
#define RAPIDJSON_48BITPOINTER_OPTIMIZATION 0
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#pragma GCC diagnostic pop

// A RapidJSON document (UTF-8, pool allocator) whose only way to read a text is Parse. A
// document's values are freed with its pool, never one by one, so neither a deep document's
// destruction nor a failed parse recurses.
class JsonDocument : public rapidjson::Document {
public:
    using rapidjson::Document::Document;

    // Reads `text` into the document; on an error the document is left as it was. `Flags` adds
    // reading options (kParseValidateEncodingFlag, ...) to the iterative one; the text is never
    // changed, so kParseInsituFlag is refused.
    template <unsigned Flags = rapidjson::kParseDefaultFlags>
    rapidjson::ParseResult Parse(std::string_view text) {
        static_assert((Flags & rapidjson::kParseInsituFlag) == 0, "JsonDocument::Parse reads a constant text");
        rapidjson::Document::Parse<Flags | rapidjson::kParseIterativeFlag>(text.data(), text.size());
        return *this;
    }

    // RapidJSON's other ways in are closed here; see ReadJson.
    template <unsigned = 0, class... Args>
    void ParseInsitu(Args&&...) = delete;
    template <unsigned = 0, class... Args>
    void ParseStream(Args&&...) = delete;
    template <class... Args>
    void Populate(Args&&...) = delete;
};

// Passes the events of the JSON text in `stream` (a RapidJSON stream: StringStream,
// InsituStringStream with kParseInsituFlag, MemoryStream...) to `handler`, reading iteratively
// with the reading options of `Flags` added. Returns the result; the error's offset is the
// stream's.
template <unsigned Flags = rapidjson::kParseDefaultFlags, class Stream, class Handler>
rapidjson::ParseResult ReadJson(Stream& stream, Handler& handler) {
    rapidjson::Reader reader;
    return reader.Parse<Flags | rapidjson::kParseIterativeFlag>(stream, handler);
}
