// The one way the program includes RapidJSON, so that every file sees the same configuration:
// a failed internal check throws JsonError instead of aborting the process (and nothing is
// declared noexcept that could meet such a check), and the 64-bit layout flags are fixed.
// Never include a RapidJSON header directly.
// Debian's RapidJSON 1.1.0 adds an offset to its stack's null pointer on the first push of every
// parse and write (clang's UBSan reports it); no setting here avoids it, since the stack is
// allocated lazily whatever its initial capacity: the fuzz build suppresses that one report.
#pragma once

#include <stdexcept>
#include <string>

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
