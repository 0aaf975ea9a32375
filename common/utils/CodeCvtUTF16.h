// Code-conversion facet that decodes UTF-16 bytes of an input log file into wide text (one wide
// character per code point). Mode bit 4 consumes a leading byte-order mark; without a mark, mode
// bit 1 selects little-endian, else big-endian (the program uses modes 4 and 5). The byte order
// found is kept in the conversion state. Bad input never fails the stream: it becomes U+FFFD.
// Encoding and length agree with decoding, so a count of decoded characters can be turned back
// into a count of file bytes.
#pragma once

#include <cwchar>
#include <locale>
#include <type_traits>

namespace orvagent {

template <class Elem, unsigned long Maxcode, int Mode>
class CodeCvtUTF16 : public std::codecvt<Elem, char, std::mbstate_t> {
    static_assert(std::is_same<Elem, wchar_t>::value && sizeof(wchar_t) == 4,
                  "decodes into wide characters that hold a whole code point");
    using Base = std::codecvt<Elem, char, std::mbstate_t>;

public:
    using typename Base::result;
    using typename Base::state_type;

    static constexpr wchar_t kReplacementChar = 0xFFFD;

    explicit CodeCvtUTF16(size_t refs = 0) : Base(refs) {}

protected:
    // Bytes to wide characters. A surrogate pair becomes one character; a lone low surrogate
    // becomes U+FFFD; a high surrogate followed by a unit that is not a low surrogate becomes
    // U+FFFD and both units are consumed; a high surrogate or byte cut by the end of the input is
    // left unconsumed (partial). A later byte-order mark is an ordinary U+FEFF. Never error.
    result do_in(state_type& state, const char* from, const char* fromEnd, const char*& fromNext, wchar_t* to,
                 wchar_t* toEnd, wchar_t*& toNext) const override;
    // Wide characters to UTF-16 in the stream's byte order (the mode's default when not yet
    // known; no byte-order mark is written); a character above U+FFFF becomes a surrogate pair.
    // A surrogate code point or a value above the maximum is an error.
    result do_out(state_type& state, const wchar_t* from, const wchar_t* fromEnd, const wchar_t*& fromNext, char* to,
                  char* toEnd, char*& toNext) const override;
    result do_unshift(state_type& state, char* to, char* toEnd, char*& toNext) const override;
    // The bytes that decode into at most `max` characters, exactly as do_in counts them
    // (a leading byte-order mark counts as consumed).
    int do_length(state_type& state, const char* from, const char* fromEnd, size_t max) const override;
    int do_encoding() const noexcept override { return -1; }
    int do_max_length() const noexcept override { return 6; }
    bool do_always_noconv() const noexcept override { return false; }
};

extern template class CodeCvtUTF16<wchar_t, 0x10FFFF, 4>;
extern template class CodeCvtUTF16<wchar_t, 0x10FFFF, 5>;

}  // namespace orvagent
