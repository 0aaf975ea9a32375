// Code-conversion facet that decodes the UTF-8 bytes of an input log file into wide text for a
// stream's locale. Bad input never fails the stream: it becomes U+FFFD. Encoding and length agree
// with decoding, so a count of decoded characters can be turned back into a count of file bytes.
#pragma once

#include <cwchar>
#include <locale>

class CodeCvtUTF8 : public std::codecvt<wchar_t, char, std::mbstate_t> {
public:
    static constexpr wchar_t kReplacementChar = 0xFFFD;

    explicit CodeCvtUTF8(size_t refs = 0) : std::codecvt<wchar_t, char, std::mbstate_t>(refs) {}

protected:
    // Bytes to wide characters. A stray continuation byte or FE/FF becomes U+FFFD; a sequence
    // broken off by a non-continuation byte becomes U+FFFD and that byte starts the next one;
    // a sequence cut by the end of the input is left unconsumed (partial). Overlong forms,
    // encoded surrogates, values above U+10FFFF and the six-byte forms (leads F8..FD) become one
    // U+FFFD for the whole sequence. Never returns error.
    result do_in(state_type& state, const char* from, const char* fromEnd, const char*& fromNext, wchar_t* to,
                 wchar_t* toEnd, wchar_t*& toNext) const override;
    // Wide characters to UTF-8; a surrogate code point or a value above U+10FFFF is an error.
    result do_out(state_type& state, const wchar_t* from, const wchar_t* fromEnd, const wchar_t*& fromNext, char* to,
                  char* toEnd, char*& toNext) const override;
    result do_unshift(state_type& state, char* to, char* toEnd, char*& toNext) const override;
    // The bytes that decode into at most `max` characters, as do_in counts them. Streams ask it
    // over the bytes do_in consumed, which end inside a sequence only where the byte after them
    // broke it; so a sequence cut by the end of the input counts as one (replaced) character.
    int do_length(state_type& state, const char* from, const char* fromEnd, size_t max) const override;
    int do_encoding() const noexcept override { return 0; }
    int do_max_length() const noexcept override { return 6; }
    bool do_always_noconv() const noexcept override { return false; }
};
