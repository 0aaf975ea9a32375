// How values are written into wide diagnostic text (log records, hint streams): narrow text is
// UTF-8 and is decoded, never widened byte by byte; everything else goes through the wide stream.
#pragma once

#include <boost/format/format_fwd.hpp>

#include <ostream>
#include <string_view>
#include <type_traits>

namespace Logger {

void InsertText(std::wostream& out, std::string_view utf8);
void InsertText(std::wostream& out, const boost::format& format);

inline void InsertText(std::wostream& out, std::wstring_view text) { out << text; }

// A null pointer (an unset environment variable, say) writes nothing.
inline void InsertText(std::wostream& out, const char* utf8) {
    if (utf8 != nullptr) InsertText(out, std::string_view(utf8));
}
inline void InsertText(std::wostream& out, const wchar_t* text) {
    if (text != nullptr) out << text;
}

// A lone byte is text only when it is ASCII; anything else is part of a sequence and is dropped.
inline void InsertText(std::wostream& out, char c) {
    if (static_cast<unsigned char>(c) < 0x80) out << static_cast<wchar_t>(c);
}

template <class T, std::enable_if_t<!std::is_convertible_v<const T&, std::string_view> &&
                                        !std::is_convertible_v<const T&, std::wstring_view>,
                                    int> = 0>
void InsertText(std::wostream& out, const T& value) {
    out << value;
}

}  // namespace Logger
