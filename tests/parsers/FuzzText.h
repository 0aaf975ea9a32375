// Helpers of the parsers' hostile-input tests: inputs in heap blocks of exactly their size (so that
// the sanitizers catch a read one byte too far), printable labels for failing inputs, and the
// check that every span a parser returns lies inside its input.
#pragma once

#include "common/parsers/Field.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace fuzztext {

// A copy of `text` in a heap block of exactly its size.
class ExactBuffer {
public:
    explicit ExactBuffer(const std::string& text) : _size(text.size()), _bytes(new char[text.size()]) {
        if (_size != 0) std::memcpy(_bytes.get(), text.data(), _size);
    }
    std::string_view View() const { return std::string_view(_bytes.get(), _size); }
    const char* End() const { return _bytes.get() + _size; }

private:
    size_t _size;
    std::unique_ptr<char[]> _bytes;
};

// Bytes outside printable ASCII written as \xNN.
inline std::string Printable(std::string_view text) {
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

// Every span of a field lies inside [begin, end).
inline void ExpectSpansInside(const FieldList& fields, const char* begin, const char* end, const std::string& input) {
    for (const Field& field : fields) {
        if (field.span.empty()) continue;
        ASSERT_GE(field.span.data(), begin) << field.name << " in " << Printable(input);
        ASSERT_LE(field.span.data() + field.span.size(), end) << field.name << " in " << Printable(input);
    }
}

}  // namespace fuzztext
