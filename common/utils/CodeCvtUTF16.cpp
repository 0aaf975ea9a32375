#include "common/utils/CodeCvtUTF16.h"

#include <cstring>

namespace orvagent {

namespace {

// The byte order kept in the first byte of the conversion state.
enum ByteOrder : unsigned char { kOrderUnknown = 0, kLittleEndian = 1, kBigEndian = 2 };

ByteOrder LoadOrder(const std::mbstate_t& state) {
    unsigned char order;
    std::memcpy(&order, &state, 1);
    return static_cast<ByteOrder>(order);
}

void StoreOrder(std::mbstate_t& state, ByteOrder order) {
    const unsigned char byte = order;
    std::memcpy(&state, &byte, 1);
}

template <int Mode>
constexpr ByteOrder DefaultOrder() {
    return (Mode & 1) ? kLittleEndian : kBigEndian;
}

// Settles the byte order at the start of the stream; returns false when more bytes are needed.
// A byte-order mark found is consumed (`p` moves past it).
template <int Mode>
bool SettleOrder(std::mbstate_t& state, const unsigned char*& p, const unsigned char* end, ByteOrder& order) {
    order = LoadOrder(state);
    if (order != kOrderUnknown) return true;
    if (!(Mode & 4)) {
        order = DefaultOrder<Mode>();
    } else {
        if (end - p < 2) return false;
        const unsigned unit = (p[0] << 8) | p[1];
        if (unit == 0xFFFE) {
            order = kLittleEndian, p += 2;
        } else if (unit == 0xFEFF) {
            order = kBigEndian, p += 2;
        } else {
            order = DefaultOrder<Mode>();
        }
    }
    StoreOrder(state, order);
    return true;
}

template <bool Little>
inline unsigned ReadUnit(const unsigned char* p) {
    return Little ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
}

// The decoding loop shared by do_in and do_length; `put` receives at most `room` characters.
// Returns where decoding stopped.
template <bool Little, unsigned long Maxcode, class Put>
const unsigned char* DecodeUnits(const unsigned char* p, const unsigned char* end, size_t room, Put put) {
    constexpr wchar_t kReplacement = 0xFFFD;
    while (end - p >= 2 && room > 0) {
        const unsigned unit = ReadUnit<Little>(p);
        if (unit < 0xD800 || unit >= 0xE000) {
            put(unit > Maxcode ? kReplacement : static_cast<wchar_t>(unit));
            p += 2;
        } else if (unit >= 0xDC00) {
            put(kReplacement);  // low surrogate without a high one
            p += 2;
        } else {
            if (end - p < 4) break;
            const unsigned low = ReadUnit<Little>(p + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                put(kReplacement);  // both units go
            } else {
                const unsigned long code = 0x10000 + ((unit - 0xD800UL) << 10) + (low - 0xDC00);
                put(code > Maxcode ? kReplacement : static_cast<wchar_t>(code));
            }
            p += 4;
        }
        --room;
    }
    return p;
}

template <unsigned long Maxcode, class Put>
const unsigned char* DecodeUnits(ByteOrder order, const unsigned char* p, const unsigned char* end, size_t room,
                                 Put put) {
    return order == kLittleEndian ? DecodeUnits<true, Maxcode>(p, end, room, put)
                                  : DecodeUnits<false, Maxcode>(p, end, room, put);
}

inline void WriteUnit(char*& to, unsigned unit, ByteOrder order) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    *to++ = order == kLittleEndian ? low : high;
    *to++ = order == kLittleEndian ? high : low;
}

}  // namespace

template <class Elem, unsigned long Maxcode, int Mode>
typename CodeCvtUTF16<Elem, Maxcode, Mode>::result CodeCvtUTF16<Elem, Maxcode, Mode>::do_in(
    state_type& state, const char* from, const char* fromEnd, const char*& fromNext, wchar_t* to, wchar_t* toEnd,
    wchar_t*& toNext) const {
    const auto* begin = reinterpret_cast<const unsigned char*>(from);
    const auto* end = reinterpret_cast<const unsigned char*>(fromEnd);
    const unsigned char* p = begin;
    wchar_t* out = to;
    ByteOrder order;
    if (SettleOrder<Mode>(state, p, end, order)) {
        p = DecodeUnits<Maxcode>(order, p, end, static_cast<size_t>(toEnd - to), [&out](wchar_t c) { *out++ = c; });
    }
    fromNext = from + (p - begin);
    toNext = out;
    return p == end ? Base::ok : Base::partial;
}

template <class Elem, unsigned long Maxcode, int Mode>
typename CodeCvtUTF16<Elem, Maxcode, Mode>::result CodeCvtUTF16<Elem, Maxcode, Mode>::do_out(
    state_type& state, const wchar_t* from, const wchar_t* fromEnd, const wchar_t*& fromNext, char* to, char* toEnd,
    char*& toNext) const {
    ByteOrder order = LoadOrder(state);
    if (order == kOrderUnknown) {
        order = DefaultOrder<Mode>();
        StoreOrder(state, order);
    }
    result status = Base::ok;
    for (; from < fromEnd; ++from) {
        const auto c = static_cast<char32_t>(*from);
        if ((c >= 0xD800 && c <= 0xDFFF) || c > Maxcode || c > 0x10FFFF) {
            status = Base::error;
            break;
        }
        const ptrdiff_t width = c > 0xFFFF ? 4 : 2;
        if (toEnd - to < width) {
            status = Base::partial;
            break;
        }
        if (width == 2) {
            WriteUnit(to, c, order);
        } else {
            WriteUnit(to, 0xD800 + ((c - 0x10000) >> 10), order);
            WriteUnit(to, 0xDC00 + ((c - 0x10000) & 0x3FF), order);
        }
    }
    fromNext = from;
    toNext = to;
    return status;
}

template <class Elem, unsigned long Maxcode, int Mode>
typename CodeCvtUTF16<Elem, Maxcode, Mode>::result CodeCvtUTF16<Elem, Maxcode, Mode>::do_unshift(state_type&, char* to,
                                                                                                 char*,
                                                                                                 char*& toNext) const {
    toNext = to;
    return Base::noconv;
}

template <class Elem, unsigned long Maxcode, int Mode>
int CodeCvtUTF16<Elem, Maxcode, Mode>::do_length(state_type& state, const char* from, const char* fromEnd,
                                                 size_t max) const {
    const auto* begin = reinterpret_cast<const unsigned char*>(from);
    const auto* end = reinterpret_cast<const unsigned char*>(fromEnd);
    const unsigned char* p = begin;
    ByteOrder order;
    if (!SettleOrder<Mode>(state, p, end, order)) return 0;
    p = DecodeUnits<Maxcode>(order, p, end, max, [](wchar_t) {});
    return static_cast<int>(p - begin);
}

template class CodeCvtUTF16<wchar_t, 0x10FFFF, 4>;
template class CodeCvtUTF16<wchar_t, 0x10FFFF, 5>;

}  // namespace orvagent
