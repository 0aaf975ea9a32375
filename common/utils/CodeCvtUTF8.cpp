#include "common/utils/CodeCvtUTF8.h"

#include "common/utils/AsciiScan.h"

#include <algorithm>

namespace {

// The decoding loop shared by do_in and do_length; `put` receives at most `room` characters.
// With `cutIsBroken`, a sequence cut by the end of the input is taken as one broken sequence
// (U+FFFD for the rest of the input) instead of being left unconsumed. Returns where decoding
// stopped.
template <class Put, class PutAscii>
const unsigned char* Decode(const unsigned char* p, const unsigned char* end, size_t room, bool cutIsBroken, Put put,
                            PutAscii putAscii) {
    while (p < end && room > 0) {
        const size_t ascii = putAscii(p, std::min(static_cast<size_t>(end - p), room));
        p += ascii;
        room -= ascii;
        if (p == end || room == 0) break;
        ascii_scan::Utf8Step step = ascii_scan::DecodeUtf8Sequence(p, end);
        if (step.consumed == 0) {
            if (!cutIsBroken) break;
            step = {static_cast<size_t>(end - p), ascii_scan::kReplacementChar};
        }
        put(static_cast<wchar_t>(step.value));
        p += step.consumed;
        --room;
    }
    return p;
}

}  // namespace

CodeCvtUTF8::result CodeCvtUTF8::do_in(state_type&, const char* from, const char* fromEnd, const char*& fromNext,
                                       wchar_t* to, wchar_t* toEnd, wchar_t*& toNext) const {
    const auto* begin = reinterpret_cast<const unsigned char*>(from);
    const auto* end = reinterpret_cast<const unsigned char*>(fromEnd);
    wchar_t* out = to;
    const unsigned char* stop = Decode(
        begin, end, static_cast<size_t>(toEnd - to), false, [&out](wchar_t c) { *out++ = c; },
        [&out](const unsigned char* p, size_t n) {
            const size_t copied = ascii_scan::WidenAsciiRun(p, n, out);
            out += copied;
            return copied;
        });
    fromNext = from + (stop - begin);
    toNext = out;
    return stop == end ? ok : partial;
}

CodeCvtUTF8::result CodeCvtUTF8::do_out(state_type&, const wchar_t* from, const wchar_t* fromEnd,
                                        const wchar_t*& fromNext, char* to, char* toEnd, char*& toNext) const {
    result status = ok;
    for (; from < fromEnd; ++from) {
        const auto c = static_cast<char32_t>(*from);
        const size_t width = ascii_scan::Utf8Width(c);
        if (width == 0) {
            status = error;
            break;
        }
        if (static_cast<size_t>(toEnd - to) < width) {
            status = partial;
            break;
        }
        to = ascii_scan::EncodeUtf8(c, width, to);
    }
    fromNext = from;
    toNext = to;
    return status;
}

CodeCvtUTF8::result CodeCvtUTF8::do_unshift(state_type&, char* to, char*, char*& toNext) const {
    toNext = to;
    return noconv;
}

int CodeCvtUTF8::do_length(state_type&, const char* from, const char* fromEnd, size_t max) const {
    const auto* begin = reinterpret_cast<const unsigned char*>(from);
    const unsigned char* stop = Decode(
        begin, reinterpret_cast<const unsigned char*>(fromEnd), max, true, [](wchar_t) {},
        [](const unsigned char* p, size_t n) { return ascii_scan::AsciiRunLength(p, n); });
    return static_cast<int>(stop - begin);
}
