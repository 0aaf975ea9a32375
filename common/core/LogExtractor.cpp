#include "common/core/LogExtractor.h"

#include "common/platform/TextClass.h"
#include "common/utils/AsciiScan.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <boost/regex.hpp>
#include <boost/thread/thread.hpp>

#include <wctype.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <locale>

namespace {

using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

constexpr int64_t kHandOverIntervalNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(LogExtractor::kHandOverInterval).count();

inline size_t UnitsOf(wchar_t c) { return static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1; }

inline bool IsSpaceOrControl(wchar_t c, locale_t locale) {
    const auto code = static_cast<uint32_t>(c);
    if (code < 0x80) return code <= 0x20 || code == 0x7F;
    return iswspace_l(static_cast<wint_t>(c), locale) || iswcntrl_l(static_cast<wint_t>(c), locale);
}

// Adds to `bytes` the size of [from, to) encoded with the facet; false when it cannot encode it.
bool AddEncodedSize(const Codecvt& codecvt, std::mbstate_t& state, const wchar_t* from, const wchar_t* to,
                    std::streamoff& bytes) {
    constexpr size_t kPiece = 1024;
    char out[kPiece * 6];  // six bytes per unit hold any encoding of a character
    while (from < to) {
        const wchar_t* pieceEnd = from + std::min(kPiece, static_cast<size_t>(to - from));
        const wchar_t* fromNext = from;
        char* outNext = out;
        const auto result = codecvt.out(state, from, pieceEnd, fromNext, out, out + sizeof out, outNext);
        if (result != Codecvt::ok || fromNext != pieceEnd) return false;
        bytes += outNext - out;
        from = pieceEnd;
    }
    return true;
}

// Where Boost.Regex sees a line end: the character before a line start. It compares the low 16
// bits for the three Unicode ones, so U+12028 counts too; the search below must agree with it.
inline bool IsLineSeparator(wchar_t c) {
    const auto code = static_cast<uint32_t>(c);
    const uint32_t low = code & 0xFFFF;
    return code == L'\n' || code == L'\r' || code == L'\f' || low == 0x85 || low == 0x2028 || low == 0x2029;
}

// The first line separator in [p, last), or last. Blocks of plain text go by in one test each.
const wchar_t* FindLineSeparator(const wchar_t* p, const wchar_t* last) {
    constexpr size_t kBlock = 16;
    while (static_cast<size_t>(last - p) >= kBlock) {
        bool maybe = false;
        for (size_t i = 0; i < kBlock; ++i) {
            const auto code = static_cast<uint32_t>(p[i]);
            // A superset of the separators (U+000B too), cheap enough to vectorise.
            maybe |= (code - 0x0A <= 3) | ((code & 0xFFFF) == 0x85) | ((code & 0xFFFE) == 0x2028);
        }
        if (maybe) break;
        p += kBlock;
    }
    while (p < last && !IsLineSeparator(*p)) ++p;
    return p;
}

}  // namespace

// A marker whose matches can only begin at line starts and that can never match a line
// separator: '^' and then literal characters, escaped punctuation, \d and classes of printable
// ASCII and \d, each at most repeated an exact number of times. A failed attempt of such a
// marker never reads past the end of its line and costs a bounded number of steps, so trying it
// line by line finds what one search over the buffer finds; and it is simple enough to match
// here without the library's per-call set-up. Any other marker (groups, alternatives, other
// escapes, open repeats) keeps the library's search.
struct LogExtractor::PlainMarker {
    struct Element {
        std::bitset<128> ascii;  // the ASCII characters it matches
        bool digit = false;      // beyond ASCII: the digits of the text locale
        unsigned count = 1;
    };
    std::vector<Element> elements;
    const std::ctype<wchar_t>* ctype = nullptr;  // the marker's own character classes

    bool Matches(const Element& element, wchar_t c) const {
        const auto code = static_cast<uint32_t>(c);
        if (code < 128) return element.ascii[code];
        return element.digit && ctype->is(std::ctype_base::digit, c);
    }

    // Null when the marker is not of this kind.
    static std::unique_ptr<PlainMarker> Parse(const std::wstring& marker);
};

std::unique_ptr<LogExtractor::PlainMarker> LogExtractor::PlainMarker::Parse(const std::wstring& marker) {
    auto printable = [](wchar_t c) { return c >= 0x20 && c <= 0x7E; };
    // Escapes that stand for the character itself (\< or \' would be assertions).
    static const std::wstring kEscapedLiteral = L".-[](){}*+?|^$\\/:,";
    static const std::wstring kSpecial = L"\\^$.[]()|*+?{}";
    if (marker.empty() || marker[0] != L'^') return nullptr;
    auto plain = std::make_unique<PlainMarker>();
    plain->ctype = &std::use_facet<std::ctype<wchar_t>>(platform::TextStdLocale());
    std::bitset<128> digits;
    for (wchar_t c = 0; c < 128; ++c) digits[static_cast<size_t>(c)] = plain->ctype->is(std::ctype_base::digit, c);

    size_t i = 1;
    const size_t n = marker.size();
    while (i < n) {
        Element element;
        const wchar_t c = marker[i];
        if (c == L'\\') {
            if (i + 1 >= n) return nullptr;
            const wchar_t e = marker[i + 1];
            if (e == L'd') {
                element.ascii = digits;
                element.digit = true;
            } else if (kEscapedLiteral.find(e) != std::wstring::npos) {
                element.ascii[static_cast<size_t>(e)] = true;
            } else {
                return nullptr;
            }
            i += 2;
        } else if (c == L'[') {
            ++i;
            if (i < n && (marker[i] == L'^' || marker[i] == L']')) return nullptr;
            bool closed = false;
            while (i < n) {
                const wchar_t d = marker[i];
                if (d == L']') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == L'\\') {
                    if (i + 1 >= n || marker[i + 1] != L'd') return nullptr;
                    element.ascii |= digits;
                    element.digit = true;
                    i += 2;
                    continue;
                }
                if (!printable(d) || d == L'[' || d == L'^' || d == L'-') return nullptr;
                wchar_t to = d;
                if (i + 2 < n && marker[i + 1] == L'-' && marker[i + 2] != L']') {
                    to = marker[i + 2];
                    if (!printable(to) || to == L'\\' || to == L'[' || to == L'^' || to == L'-' || to < d) {
                        return nullptr;
                    }
                    i += 3;
                } else {
                    ++i;
                }
                for (wchar_t x = d; x <= to; ++x) element.ascii[static_cast<size_t>(x)] = true;
            }
            if (!closed) return nullptr;
        } else if (printable(c) && kSpecial.find(c) == std::wstring::npos) {
            element.ascii[static_cast<size_t>(c)] = true;
            ++i;
        } else {
            return nullptr;
        }
        if (i < n && marker[i] == L'{') {  // only an exact count: {n}
            size_t j = i + 1;
            unsigned count = 0;
            while (j < n && marker[j] >= L'0' && marker[j] <= L'9' && j - i <= 4) {
                count = count * 10 + static_cast<unsigned>(marker[j] - L'0');
                ++j;
            }
            if (j == i + 1 || j >= n || marker[j] != L'}') return nullptr;
            element.count = count;
            i = j + 1;
        }
        plain->elements.push_back(element);
    }
    return plain;
}

namespace {

// Helpers over well-formed UTF-8 (the extractor's own text, where every character is whole).
inline size_t Utf8Length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
inline size_t Utf8Units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

inline char32_t Utf8Value(const unsigned char* p) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return lead;
    if (lead < 0xE0) return (char32_t(lead & 0x1F) << 6) | (p[1] & 0x3F);
    if (lead < 0xF0) return (char32_t(lead & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return (char32_t(lead & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

inline const unsigned char* Utf8Previous(const unsigned char* p) {
    do {
        --p;
    } while ((*p & 0xC0) == 0x80);
    return p;
}

inline bool IsLineSeparatorValue(char32_t code) {
    const uint32_t low = code & 0xFFFF;
    return code == U'\n' || code == U'\r' || code == U'\f' || low == 0x85 || low == 0x2028 || low == 0x2029;
}

size_t Utf8UnitsOf(const unsigned char* p, const unsigned char* last) {
    size_t units = 0;
    for (; p < last; ++p) units += ((*p & 0xC0) != 0x80) + (*p >= 0xF0);
    return units;
}

// The first line separator in [p, last) (where it starts), or last. Only the lead bytes of
// separators (\n \f \r, C2 for U+0085, E2 for U+2028/9, F0..F4 for their namesakes in the low
// 16 bits) stop the block scan; continuation bytes are never one of them.
const unsigned char* FindUtf8LineSeparator(const unsigned char* p, const unsigned char* last) {
    using Block = unsigned char __attribute__((vector_size(16)));
    using Mask = signed char __attribute__((vector_size(16)));
    constexpr size_t kBlock = sizeof(Block);
    while (static_cast<size_t>(last - p) >= kBlock) {
        Block b;
        std::memcpy(&b, p, kBlock);
        const Mask hit = ((b - 0x0A) <= 3) | (b == 0xC2) | (b == 0xE2) | (b >= 0xF0);
        uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        if ((halves[0] | halves[1]) != 0) break;
        p += kBlock;
    }
    while (p < last) {
        const unsigned char b = *p;
        if (b < 0x80) {
            if (b == '\n' || b == '\r' || b == '\f') return p;
            ++p;
        } else if ((b & 0xC0) == 0x80) {
            ++p;  // the block scan may stop inside a character
        } else {
            if (IsLineSeparatorValue(Utf8Value(p))) return p;
            p += Utf8Length(b);
        }
    }
    return p;
}

}  // namespace

// What both runs share: the splitting of the buffer's text into entries, the line-by-line search
// of a plain marker and the hand-over of the entries. The text is `Unit`s (wide characters, or
// the bytes of UTF-8); the buffer holds `_total` of them (`_totalUnits` UTF-16 units) and the text
// before `_consumed` has become entries or was dropped. A run supplies, as its own members, what
// depends on the form of its text; the calls are resolved at compile time, so that sharing
// costs the hot loops nothing:
//   ReadChunk()                       appends text; true when the buffer is full
//   UnitsIn, Next, Previous, ValueAt, FindSeparator (static)
//                                     UTF-16 units, steps and values of whole characters
//   Search(from, flags, context)      the marker search from `from` (see NextMatch)
//   MatchElement (static)             one element of the plain marker at q, moving q on
//   MatchAtTextEnd                    the plain marker after a separator that ends the text
//   TrimEntry, Chars (static)         the text that becomes an entry
//   Consume(entries)                  the run's consumer
//   RewindUnconsumed() noexcept       gives the unconsumed text back to the stream
template <class Derived, class Unit, class Entry>
class LogExtractor::Splitter {
public:
    void Execute() {
        try {
            while (Pass()) {
            }
        } catch (...) {
            Leave();
            throw;
        }
        if (!_pending.empty()) HandOver();
    }

protected:
    using Entries = std::vector<Entry>;

    explicit Splitter(LogExtractor& owner) : _owner(owner), _textLocale(platform::TextLocale()) {
        _pending.reserve(kHandOverCount);
        _spare.reserve(kHandOverCount);
        _lastHandOver = Now();
    }

    Derived& Self() { return static_cast<Derived&>(*this); }

    enum class Kind { None, Partial, Full };
    struct Found {
        Kind kind;
        size_t start;
        size_t end;
    };

    // One buffer of text; false once the stream is exhausted.
    bool Pass() {
        boost::this_thread::interruption_point();
        ThrowIfStopped();
        const bool full = Self().ReadChunk();
        if (_total == 0) return false;

        size_t start;  // the current match: where the current entry begins
        size_t end;
        if (_carriedMatchEnd >= 0) {
            start = 0;
            end = static_cast<size_t>(_carriedMatchEnd);
        } else {
            if (!Self().Search(0, boost::match_default, false)) {
                Keep(_total, -1);  // text before the first marker is not an entry
                return full;
            }
            start = _matchStart;
            end = _matchEnd;
        }
        _consumed = start;

        for (;;) {
            const Found next = NextMatch(start, end);
            if (next.kind == Kind::Full) {
                TakeEntry(start, next.start);
                start = next.start;
                end = next.end;
                continue;
            }
            const size_t cut = next.kind == Kind::Partial ? next.start : _total;
            if (!full) {
                TakeEntry(start, _total);  // a partial marker at the very end belongs to the last entry
                Keep(_total, -1);
                return false;
            }
            if (Derived::UnitsIn(_buf + start, _buf + cut) >= kLongEntryUnits) {
                TakeEntry(start, cut);
                Keep(cut, -1);
            } else if (start == 0) {
                // The unfinished entry and a partial marker fill the whole buffer: keeping them would
                // leave no room to read. Both become entries; the next pass looks for a marker anew.
                TakeEntry(0, cut);
                TakeEntry(cut, _total);
                Keep(_total, -1);
            } else {
                Keep(start, static_cast<ptrdiff_t>(end - start));
            }
            return true;
        }
    }

    // The next full or partial marker match after the current one [start, end). An empty match
    // at `start` itself (an empty current match) never ends an entry of length zero: the search
    // moves on one character, so such markers split the text instead of losing it.
    Found NextMatch(size_t start, size_t& end) {
        size_t from = end;
        bool lineContext = false;
        for (;;) {
            if (from > _total) return {Kind::None, _total, _total};
            // Normally the search start counts as neither the start of a line nor of the text.
            const bool found =
                lineContext
                    ? Self().Search(from, boost::match_partial, true)
                    : Self().Search(from, boost::match_not_bol | boost::match_not_bob | boost::match_partial, false);
            if (!found) return {Kind::None, _total, _total};
            const size_t matchStart = _matchStart;
            const size_t matchEnd = _matchEnd;
            if (matchStart > start) return {_matchFull ? Kind::Full : Kind::Partial, matchStart, matchEnd};
            if (_matchFull && matchEnd > matchStart) {
                end = matchEnd;  // a longer match where the entry begins becomes the current match
                from = matchEnd;
                lineContext = false;
                continue;
            }
            from = start < _total ? static_cast<size_t>(Derived::Next(_buf + start) - _buf) : _total + 1;
            lineContext = true;  // the character before tells whether a line starts here
        }
    }

    // The plain marker's search from `first`, trying it only where the library's own line-start
    // search would: at `first` itself, then after each separator where the character may begin
    // a match (at the end of the text: only when the marker may be empty).
    bool SearchLineStarts(const Unit* first, const Unit* last, boost::match_flag_type flags, const Unit* backstop) {
        const boost::wregex& marker = *_owner._marker;
        if (LineStartsAt(first, last, flags, backstop) && MatchAt(first, first, last, flags)) return true;
        const unsigned char* const map = marker.get_map();
        constexpr auto kAny = static_cast<unsigned char>(boost::BOOST_REGEX_DETAIL_NS::mask_any);
        const Unit* p = first;
        for (;;) {
            p = Derived::FindSeparator(p, last);
            if (p == last) return false;
            const Unit* const separator = p;
            p = Derived::Next(p);
            if (p == last) {
                if (!marker.can_be_null()) return false;
                return Self().MatchAtTextEnd(p, first, last, flags, backstop);
            }
            if (*separator == '\r' && *p == '\n') continue;  // no line starts inside a CR LF
            if (boost::BOOST_REGEX_DETAIL_NS::can_start(static_cast<wchar_t>(Derived::ValueAt(p)), map, kAny) &&
                MatchAt(p, first, last, flags)) {
                return true;
            }
        }
    }

    // Whether '^' holds at `p`, as the library decides it.
    static bool LineStartsAt(const Unit* p, const Unit* last, boost::match_flag_type flags, const Unit* backstop) {
        if (p == backstop) {
            if ((flags & boost::match_prev_avail) == 0) return (flags & boost::match_not_bol) == 0;
        } else if (flags & boost::match_single_line) {
            return false;
        }
        const Unit* const before = Derived::Previous(p);
        if (!IsLineSeparatorValue(Derived::ValueAt(before))) return false;
        return p == last || !(*before == '\r' && *p == '\n');
    }

    // The plain marker at a line start `p`. Text that runs out before the marker is complete is
    // a partial match (when asked for), except right where the search began, as in the library.
    bool MatchAt(const Unit* p, const Unit* first, const Unit* last, boost::match_flag_type flags) {
        const PlainMarker& plain = *_owner._plainMarker;
        const Unit* q = p;
        for (const PlainMarker::Element& element : plain.elements) {
            for (unsigned k = 0; k < element.count; ++k) {
                if (q == last) {
                    if ((flags & boost::match_partial) == 0 || q == first) return false;
                    _matchStart = static_cast<size_t>(p - _buf);
                    _matchEnd = _total;
                    _matchFull = false;
                    return true;
                }
                if (!Derived::MatchElement(plain, element, q)) return false;
            }
        }
        _matchStart = static_cast<size_t>(p - _buf);
        _matchEnd = static_cast<size_t>(q - _buf);
        _matchFull = true;
        return true;
    }

    // Moves the text from `from` on to the buffer's start; `matchEnd` is the end of the marker
    // match it begins with, or -1 when it does not begin an entry.
    void Keep(size_t from, ptrdiff_t matchEnd) {
        const size_t kept = _total - from;
        if (kept != 0 && from != 0) std::memmove(_buf, _buf + from, kept * sizeof(Unit));
        _total = kept;
        _totalUnits = Derived::UnitsIn(_buf, _buf + kept);
        _consumed = 0;
        _carriedMatchEnd = matchEnd;
    }

    // After a read that delivered nothing: whether to read again, after a pause. Only the stream
    // that has delivered part of the chunk is waited for, at most the retry count times a chunk.
    bool RetryEmptyRead(bool gotSome, bool& lastEmpty, int& retries) {
        if (!gotSome || lastEmpty || retries >= _owner._retryCount) return false;
        RetryPause();
        ++retries;
        lastEmpty = true;
        return true;
    }

    void RetryPause() {
        if (_owner._pause) {
            _owner._pause(kRetryPause);
        } else {
            boost::this_thread::sleep_for(boost::chrono::milliseconds(kRetryPause.count()));
        }
        ThrowIfStopped();
    }

    // The text [begin, end) of the buffer, trimmed and cut, becomes an entry.
    void TakeEntry(size_t begin, size_t end) {
        _consumed = end;
        const Unit* first = _buf + begin;
        const Unit* last = _buf + end;
        Self().TrimEntry(first, last);
        AddEntry(first, last);
    }

    void AddEntry(const Unit* first, const Unit* last) {
        if (first == last) return;
        if (_spare.empty()) {
            _pending.emplace_back(Derived::Chars(first), Derived::Chars(last));
        } else {
            _pending.push_back(std::move(_spare.back()));
            _spare.pop_back();
            _pending.back().assign(Derived::Chars(first), Derived::Chars(last));
        }
        if (_pending.size() >= kHandOverCount || Now() - _lastHandOver > kHandOverIntervalNs) HandOver();
    }

    void HandOver() {
        ThrowIfStopped();
        try {
            Self().Consume(_pending);
        } catch (...) {
            _pending.clear();  // what the consumer got is never handed over twice
            throw;
        }
        Recycle();
        _lastHandOver = Now();
    }

    // The handed-over entries keep their memory for the next ones, unless the consumer took them
    // or they were among the rare long ones.
    void Recycle() {
        constexpr size_t kKeptCapacity = 4096;
        for (Entry& entry : _pending) {
            if (entry.capacity() <= kKeptCapacity) _spare.push_back(std::move(entry));
        }
        _pending.clear();
    }

    // The way out by an exception: the stream goes back to the end of the consumed text and
    // the pending entries go to the consumer, unless a stop was asked for.
    void Leave() noexcept {
        Self().RewindUnconsumed();
        if (_pending.empty() || StopRequested()) return;
        try {
            HandOver();
        } catch (...) {
            try {
                LOG_DEBUG << "The entries read before the error could not be handed over either.";
            } catch (...) {
            }
        }
    }

    bool StopRequested() const { return _owner._stop != nullptr && _owner._stop->load(std::memory_order_acquire); }

    void ThrowIfStopped() const {
        if (StopRequested()) throw boost::thread_interrupted();
    }

    // Read once per entry: the coarse clock is plenty for a 400 ms interval.
    int64_t Now() const { return _owner._clock ? _owner._clock() : SteadyCoarseNowNs(); }

    LogExtractor& _owner;
    const locale_t _textLocale;
    Unit* _buf = nullptr;
    size_t _total = 0;
    size_t _totalUnits = 0;
    size_t _consumed = 0;
    ptrdiff_t _carriedMatchEnd = -1;
    size_t _spillPos = 0;  // in the run's spill: read characters that did not fit the buffer's units
    bool _started = false;
    Entries _pending;
    Entries _spare;  // emptied-out entries whose memory new ones reuse
    int64_t _lastHandOver = 0;
    size_t _matchStart = 0;  // the last match found
    size_t _matchEnd = 0;
    bool _matchFull = false;
};

// The state of one Extract call, over wide text.
class LogExtractor::Run : public Splitter<Run, wchar_t, std::wstring> {
public:
    Run(LogExtractor& owner, std::wistream& stream) : Splitter(owner), _stream(stream) {
        _owner._buffer.resize(kBufferUnits);  // characters never outnumber their units
        _buf = _owner._buffer.data();
    }

private:
    friend Splitter;

    static size_t UnitsIn(const wchar_t* first, const wchar_t* last) {
        return Utf16Length(std::wstring_view(first, static_cast<size_t>(last - first)));
    }
    static const wchar_t* Next(const wchar_t* p) { return p + 1; }
    static const wchar_t* Previous(const wchar_t* p) { return p - 1; }
    static char32_t ValueAt(const wchar_t* p) { return static_cast<char32_t>(*p); }
    static const wchar_t* FindSeparator(const wchar_t* p, const wchar_t* last) { return FindLineSeparator(p, last); }
    static const wchar_t* Chars(const wchar_t* p) { return p; }

    static bool MatchElement(const PlainMarker& plain, const PlainMarker::Element& element, const wchar_t*& q) {
        return plain.Matches(element, *q++);
    }

    // Searches the buffer's text from `from`; with `context`, the text before `from` is seen.
    bool Search(size_t from, boost::match_flag_type flags, bool context) {
        const wchar_t* const text = _buf;
        const wchar_t* const backstop = context ? text : text + from;
        if (_owner._plainMarker) return SearchLineStarts(text + from, text + _total, flags, backstop);
        if (!boost::regex_search(text + from, text + _total, _match, *_owner._marker, flags, backstop)) return false;
        TakeMatch();
        return true;
    }

    // Rare: left to the library, which sees the same text.
    bool MatchAtTextEnd(const wchar_t* p, const wchar_t*, const wchar_t* last, boost::match_flag_type flags,
                        const wchar_t* backstop) {
        if (!boost::regex_search(p, last, _match, *_owner._marker, flags | boost::match_continuous, backstop)) {
            return false;
        }
        TakeMatch();
        return true;
    }

    void TakeMatch() {
        _matchStart = static_cast<size_t>(_match[0].first - _buf);
        _matchEnd = static_cast<size_t>(_match[0].second - _buf);
        _matchFull = _match[0].matched;
    }

    void Consume(EntryList& entries) { _owner._consumer(entries); }

    // Appends text to the buffer: first characters that did not fit last time, then reads from
    // the stream. True when the buffer is full, false when the stream ran dry.
    bool ReadChunk() {
        size_t room = kBufferUnits - _totalUnits;
        if (_spillPos < _spill.size()) {
            for (; _spillPos < _spill.size(); ++_spillPos) {
                const size_t units = UnitsOf(_spill[_spillPos]);
                if (units > room) return true;
                _buf[_total++] = _spill[_spillPos];
                _totalUnits += units;
                room -= units;
            }
            _spill.clear();
            _spillPos = 0;
            if (room == 0) return true;
        }

        std::wstreambuf* const source = _stream.rdbuf();
        if (source == nullptr) return false;
        if (_stream.bad()) throw ReadError("The text stream of the log file has failed.");
        _stream.clear();
        const std::streamoff position = CurrentPosition(*source);

        wchar_t* const dest = _buf + _total;
        size_t got = 0;
        size_t gotUnits = 0;
        bool overflow = false;
        bool lastEmpty = false;
        int retries = 0;
        try {
            while (room != 0) {
                const std::streamsize n = source->sgetn(dest + got, static_cast<std::streamsize>(room));
                if (n > 0) {
                    const size_t count = static_cast<size_t>(n);
                    const size_t units = Utf16Length(std::wstring_view(dest + got, count));
                    if (units > room) {
                        // Characters above U+FFFF took more units than were free: the rest waits.
                        size_t fit = 0;
                        size_t fitUnits = 0;
                        while (fitUnits + UnitsOf(dest[got + fit]) <= room) fitUnits += UnitsOf(dest[got + fit++]);
                        _spill.assign(dest + got + fit, dest + got + count);
                        _spillPos = 0;
                        got += fit;
                        gotUnits += fitUnits;
                        overflow = true;
                        break;
                    }
                    got += count;
                    gotUnits += units;
                    room -= units;
                    lastEmpty = false;
                } else if (!RetryEmptyRead(got != 0, lastEmpty, retries)) {
                    break;
                }
            }
        } catch (...) {
            if (position >= 0) {
                try {
                    source->pubseekpos(position, std::ios_base::in);
                } catch (...) {
                }
            }
            throw;
        }

        if (!_started && got != 0) {
            _started = true;
            if (dest[0] == 0xFEFF) {  // a byte-order mark is not text
                std::memmove(dest, dest + 1, (got - 1) * sizeof(wchar_t));
                --got;
                --gotUnits;
            }
        }
        _total += got;
        _totalUnits += gotUnits;
        return room == 0 || overflow;
    }

    static std::streamoff CurrentPosition(std::wstreambuf& source) {
        try {
            return source.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        } catch (...) {
            return -1;
        }
    }

    void TrimEntry(const wchar_t*& first, const wchar_t*& last) const {
        while (first < last && IsSpaceOrControl(*first, _textLocale)) ++first;
        while (last > first && IsSpaceOrControl(last[-1], _textLocale)) --last;
        if (static_cast<size_t>(last - first) > kMaxEntryUnits / 2) {
            const wchar_t* p = first;
            size_t units = 0;
            while (p < last && units + UnitsOf(*p) <= kMaxEntryUnits) units += UnitsOf(*p++);
            last = p;  // never between the two units of one character
        }
    }

    // Moves the stream back by the encoded size of the text read but not consumed. The size
    // comes from re-encoding with the stream's facet; where decoding replaced bad input, the
    // replacement may encode to another length than the bytes it stands for.
    void RewindUnconsumed() noexcept {
        if (_consumed == _total && _spillPos == _spill.size()) return;
        try {
            const std::locale locale = _stream.getloc();
            if (!std::has_facet<Codecvt>(locale)) {
                LOG_DEBUG << "Couldn't extract the code converter from the worker input stream.";
                return;
            }
            const Codecvt& codecvt = std::use_facet<Codecvt>(locale);
            _stream.clear();
            std::mbstate_t state{};
            std::streamoff bytes = 0;
            if (!AddEncodedSize(codecvt, state, _buf + _consumed, _buf + _total, bytes)) return;
            if (!AddEncodedSize(codecvt, state, _spill.data() + _spillPos, _spill.data() + _spill.size(), bytes)) {
                return;
            }
            std::wstreambuf* const source = _stream.rdbuf();
            if (source == nullptr) return;
            const std::streamoff position = source->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
            if (position < 0) return;
            source->pubseekpos(std::max<std::streamoff>(0, position - bytes), std::ios_base::in);
        } catch (...) {
        }
    }

    std::wistream& _stream;
    std::vector<wchar_t> _spill;  // read characters that did not fit the buffer's units
    boost::match_results<const wchar_t*> _match;
};

// Extract over the bytes of a UTF-8 file. The text buffer holds the UTF-8 form of what the wide
// buffer would hold (counted in the same UTF-16 units), so the shared steps see the same text;
// the bytes are decoded exactly as the UTF-8 text stream decodes them, in the same reads of the
// byte stream, so that a failing stream fails at the same moment.
class LogExtractor::Utf8Run : public Splitter<Utf8Run, unsigned char, std::string> {
public:
    static constexpr size_t kRawBytes = 65536;  // the text stream's byte buffer

    Utf8Run(LogExtractor& owner, std::istream& stream) : Splitter(owner), _stream(stream) {
        _owner._textBytes.resize(kBufferUnits * 3);  // three bytes at most per unit
        _owner._rawBytes.resize(kRawBytes);
        _buf = reinterpret_cast<unsigned char*>(_owner._textBytes.data());
        _raw = reinterpret_cast<unsigned char*>(_owner._rawBytes.data());
        _source = _stream.rdbuf();
    }

private:
    friend Splitter;

    static size_t UnitsIn(const unsigned char* first, const unsigned char* last) { return Utf8UnitsOf(first, last); }
    static const unsigned char* Next(const unsigned char* p) { return p + Utf8Length(*p); }
    static const unsigned char* Previous(const unsigned char* p) { return Utf8Previous(p); }
    static char32_t ValueAt(const unsigned char* p) { return Utf8Value(p); }
    static const unsigned char* FindSeparator(const unsigned char* p, const unsigned char* last) {
        return FindUtf8LineSeparator(p, last);
    }
    static const char* Chars(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

    static bool MatchElement(const PlainMarker& plain, const PlainMarker::Element& element, const unsigned char*& q) {
        if (*q < 0x80) return element.ascii[*q++];
        if (!element.digit || !plain.ctype->is(std::ctype_base::digit, static_cast<wchar_t>(Utf8Value(q)))) {
            return false;
        }
        q += Utf8Length(*q);
        return true;
    }

    bool Search(size_t from, boost::match_flag_type flags, bool context) {
        const unsigned char* const backstop = context ? _buf : _buf + from;
        return SearchLineStarts(_buf + from, _buf + _total, flags, backstop);
    }

    // Only a marker that may be empty matches here, and then emptily: '^' holds after the
    // separator at the end of the text.
    bool MatchAtTextEnd(const unsigned char* p, const unsigned char* first, const unsigned char* last,
                        boost::match_flag_type flags, const unsigned char*) {
        return MatchAt(p, first, last, flags);
    }

    void Consume(Utf8EntryList& entries) { _owner._utf8Consumer(entries); }

    // The wide ReadChunk, character for character: characters that did not fit last time
    // first, then reads of `room` characters, of which those beyond the free units wait.
    bool ReadChunk() {
        size_t room = kBufferUnits - _totalUnits;
        if (_spillPos < _spill.size()) {
            while (_spillPos < _spill.size()) {
                const auto lead = static_cast<unsigned char>(_spill[_spillPos]);
                const size_t units = Utf8Units(lead);
                if (units > room) return true;
                const size_t length = Utf8Length(lead);
                std::memcpy(_buf + _total, _spill.data() + _spillPos, length);
                _spillPos += length;
                _total += length;
                _totalUnits += units;
                room -= units;
            }
            _spill.clear();
            _spillPos = 0;
            if (room == 0) return true;
        }

        if (_source == nullptr) return false;
        // The byte stream's own state is left alone, as the text stream's converter leaves it.
        if (_stream.bad()) throw ReadError("The text stream of the log file has failed.");
        const std::streamoff position = Position();

        unsigned char* const dest = _buf + _total;
        size_t got = 0;  // characters
        size_t gotBytes = 0;
        size_t gotUnits = 0;
        bool overflow = false;
        bool lastEmpty = false;
        bool markSkipped = false;
        int retries = 0;
        try {
            while (room != 0) {
                // One read of `room` characters; it comes back short only at the end of the data.
                const size_t request = room;
                size_t n = 0;
                size_t placed = 0;
                size_t placedBytes = 0;
                size_t placedUnits = 0;
                bool spilling = false;
                while (n < request) {
                    if (!spilling && (_begin < _end) && _raw[_begin] < 0x80 && !_atStart) {
                        // A run of ASCII goes in one copy.
                        const size_t want = std::min(request - n, room - placedUnits);
                        const size_t run = AsciiRun(_raw + _begin, std::min(want, _end - _begin));
                        if (run != 0) {
                            std::memcpy(dest + gotBytes + placedBytes, _raw + _begin, run);
                            _begin += run;
                            n += run;
                            placed += run;
                            placedBytes += run;
                            placedUnits += run;
                            continue;
                        }
                    }
                    char32_t value;
                    if (!NextChar(value)) break;
                    ++n;
                    const size_t width = ascii_scan::Utf8Width(value);
                    const size_t units = value > 0xFFFF ? 2 : 1;
                    if (!spilling && placedUnits + units <= room) {
                        placedUnits += units;
                        ++placed;
                        if (!_started && got == 0 && placed == 1 && value == 0xFEFF) {
                            markSkipped = true;  // a byte-order mark is not text
                            continue;
                        }
                        ascii_scan::EncodeUtf8(value, width, reinterpret_cast<char*>(dest + gotBytes + placedBytes));
                        placedBytes += width;
                    } else {
                        spilling = true;
                        char encoded[4];
                        ascii_scan::EncodeUtf8(value, width, encoded);
                        _spill.append(encoded, width);
                    }
                }
                if (n > 0) {
                    got += placed;
                    gotBytes += placedBytes;
                    gotUnits += placedUnits;
                    room -= placedUnits;
                    lastEmpty = false;
                    if (spilling) {
                        overflow = true;
                        break;
                    }
                } else if (!RetryEmptyRead(got != 0, lastEmpty, retries)) {
                    break;
                }
            }
        } catch (...) {
            _spill.clear();
            _spillPos = 0;
            if (position >= 0) {
                try {
                    Seek(position);
                } catch (...) {
                }
            }
            throw;
        }

        if (!_started && got != 0) {
            _started = true;
            if (markSkipped) --gotUnits;
        }
        _total += gotBytes;
        _totalUnits += gotUnits;
        return room == 0 || overflow;
    }

    static size_t AsciiRun(const unsigned char* p, size_t n) { return ascii_scan::AsciiRunLength(p, n); }

    // The next character of the file as the UTF-8 text stream decodes it; false at the end.
    bool NextChar(char32_t& value) {
        for (;;) {
            if (_atStart) {
                if (_end - _begin < 3 && !_endOfData) {
                    Fill();
                    continue;
                }
                _atStart = false;
                if (_end - _begin >= 3 && _raw[_begin] == 0xEF && _raw[_begin + 1] == 0xBB &&
                    _raw[_begin + 2] == 0xBF) {
                    _begin += 3;
                }
            }
            if (_begin < _end) {
                if (_raw[_begin] < 0x80) {
                    value = _raw[_begin++];
                    return true;
                }
                const ascii_scan::Utf8Step step = ascii_scan::DecodeUtf8Sequence(_raw + _begin, _raw + _end);
                if (step.consumed != 0) {
                    value = step.value;
                    _begin += step.consumed;
                    return true;
                }
            }
            if (_endOfData) {
                if (_begin < _end) {  // a sequence cut by the end of the data
                    value = ascii_scan::kReplacementChar;
                    _begin = _end;
                    return true;
                }
                return false;
            }
            Fill();
        }
    }

    void Fill() {
        if (_begin > 0) {
            std::memmove(_raw, _raw + _begin, _end - _begin);
            _rawPosition += static_cast<std::streamoff>(_begin);
            _end -= _begin;
            _begin = 0;
        }
        const std::streamsize got =
            _source->sgetn(reinterpret_cast<char*>(_raw) + _end, static_cast<std::streamsize>(kRawBytes - _end));
        if (got <= 0) {
            _endOfData = true;
        } else {
            _end += static_cast<size_t>(got);
        }
    }

    // Data offset of the next character.
    std::streamoff Position() const { return _rawPosition + static_cast<std::streamoff>(_begin); }

    void Seek(std::streamoff offset) {
        _begin = _end = 0;
        _endOfData = false;
        const std::streamoff position = _source->pubseekoff(offset, std::ios_base::beg, std::ios_base::in);
        if (position < 0) {
            const std::streamoff here = _source->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
            _rawPosition = here < 0 ? 0 : here;
            return;
        }
        _rawPosition = position;
        if (position == 0) _atStart = true;
    }

    bool IsSpaceOrControlAt(const unsigned char* p) const {
        if (*p < 0x80) return *p <= 0x20 || *p == 0x7F;
        const auto c = static_cast<wint_t>(Utf8Value(p));
        return iswspace_l(c, _textLocale) || iswcntrl_l(c, _textLocale);
    }

    void TrimEntry(const unsigned char*& first, const unsigned char*& last) const {
        while (first < last && IsSpaceOrControlAt(first)) first += Utf8Length(*first);
        while (last > first) {
            const unsigned char* const before = Utf8Previous(last);
            if (!IsSpaceOrControlAt(before)) break;
            last = before;
        }
        if (static_cast<size_t>(last - first) > kMaxEntryUnits) {  // units never outnumber bytes
            const unsigned char* p = first;
            size_t units = 0;
            while (p < last && units + Utf8Units(*p) <= kMaxEntryUnits) {
                units += Utf8Units(*p);
                p += Utf8Length(*p);
            }
            last = p;
        }
    }

    // As the wide path moves its stream back: by the UTF-8 size of the characters read but not
    // consumed, which is the size of their text here (a replaced sequence counts the three
    // bytes of U+FFFD, not the bytes it stood for).
    void RewindUnconsumed() noexcept {
        if (_consumed == _total && _spillPos == _spill.size()) return;
        try {
            if (_source == nullptr) return;
            const auto bytes = static_cast<std::streamoff>((_total - _consumed) + (_spill.size() - _spillPos));
            Seek(std::max<std::streamoff>(0, Position() - bytes));
        } catch (...) {
        }
    }

    std::istream& _stream;
    std::streambuf* _source = nullptr;
    std::string _spill;
    // The file's bytes not yet decoded are _raw[_begin, _end); _raw[0] is at data offset
    // _rawPosition.
    unsigned char* _raw = nullptr;
    size_t _begin = 0;
    size_t _end = 0;
    std::streamoff _rawPosition = 0;
    bool _endOfData = false;
    bool _atStart = true;
};

LogExtractor::LogExtractor(const std::wstring& marker, Consumer consumer)
    : _marker(std::make_unique<boost::wregex>()), _consumer(std::move(consumer)) {
    // Character classes of the marker follow the fixed text locale, never the process locale.
    _marker->imbue(platform::TextStdLocale());
    _marker->assign(marker);
    _plainMarker = PlainMarker::Parse(marker);
    if (_plainMarker && _marker->get_restart_type() != boost::regbase::restart_line) _plainMarker.reset();
}

LogExtractor::~LogExtractor() = default;
LogExtractor::LogExtractor(LogExtractor&&) noexcept = default;
LogExtractor& LogExtractor::operator=(LogExtractor&&) noexcept = default;

void LogExtractor::Extract(std::wistream& stream) {
    Run run(*this, stream);
    run.Execute();
}

void LogExtractor::ExtractUtf8(std::istream& bytes) {
    if (!_plainMarker) throw std::logic_error("The event marker needs the wide text of the log file.");
    Utf8Run run(*this, bytes);
    run.Execute();
}
