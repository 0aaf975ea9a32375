#include "common/core/LogExtractor.h"

#include "common/platform/TextClass.h"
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

// The state of one Extract call. The buffer holds `_total` characters (`_totalUnits` UTF-16
// units); the text before `_consumed` has become entries or was dropped.
class LogExtractor::Run {
public:
    Run(LogExtractor& owner, std::wistream& stream)
        : _owner(owner), _stream(stream), _textLocale(platform::TextLocale()) {
        _owner._buffer.resize(kBufferUnits);  // characters never outnumber their units
        _buf = _owner._buffer.data();
        _pending.reserve(kHandOverCount);
        _spare.reserve(kHandOverCount);
        _lastHandOver = Now();
    }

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

private:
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
        const bool full = ReadChunk();
        if (_total == 0) return false;

        size_t start;  // the current match: where the current entry begins
        size_t end;
        if (_carriedMatchEnd >= 0) {
            start = 0;
            end = static_cast<size_t>(_carriedMatchEnd);
        } else {
            if (!Search(0, boost::match_default, false)) {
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
            if (Utf16Length(std::wstring_view(_buf + start, cut - start)) >= kLongEntryUnits) {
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
                lineContext ? Search(from, boost::match_partial, true)
                            : Search(from, boost::match_not_bol | boost::match_not_bob | boost::match_partial, false);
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
            from = start + 1;
            lineContext = true;  // the character before tells whether a line starts here
        }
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

    void TakeMatch() {
        _matchStart = static_cast<size_t>(_match[0].first - _buf);
        _matchEnd = static_cast<size_t>(_match[0].second - _buf);
        _matchFull = _match[0].matched;
    }

    // The same search for a plain marker, trying it only where the library's own line-start
    // search would: at `first` itself, then after each separator where the character may begin
    // a match (at the end of the text: only when the marker may be empty).
    bool SearchLineStarts(const wchar_t* first, const wchar_t* last, boost::match_flag_type flags,
                          const wchar_t* backstop) {
        const boost::wregex& marker = *_owner._marker;
        if (LineStartsAt(first, last, flags, backstop) && MatchAt(first, first, last, flags)) return true;
        const unsigned char* const map = marker.get_map();
        constexpr auto kAny = static_cast<unsigned char>(boost::BOOST_REGEX_DETAIL_NS::mask_any);
        const wchar_t* p = first;
        for (;;) {
            p = FindLineSeparator(p, last);
            if (p == last) return false;
            ++p;
            if (p == last) {
                if (!marker.can_be_null()) return false;
                // Rare: left to the library, which sees the same text.
                if (!boost::regex_search(p, last, _match, marker, flags | boost::match_continuous, backstop)) {
                    return false;
                }
                TakeMatch();
                return true;
            }
            if (p[-1] == L'\r' && *p == L'\n') continue;  // no line starts inside a CR LF
            if (boost::BOOST_REGEX_DETAIL_NS::can_start(*p, map, kAny) && MatchAt(p, first, last, flags)) return true;
        }
    }

    // Whether '^' holds at `p`, as the library decides it.
    static bool LineStartsAt(const wchar_t* p, const wchar_t* last, boost::match_flag_type flags,
                             const wchar_t* backstop) {
        if (p == backstop) {
            if ((flags & boost::match_prev_avail) == 0) return (flags & boost::match_not_bol) == 0;
        } else if (flags & boost::match_single_line) {
            return false;
        }
        const wchar_t before = p[-1];
        if (!IsLineSeparator(before)) return false;
        return p == last || !(before == L'\r' && *p == L'\n');
    }

    // The plain marker at a line start `p`. Text that runs out before the marker is complete is
    // a partial match (when asked for), except right where the search began, as in the library.
    bool MatchAt(const wchar_t* p, const wchar_t* first, const wchar_t* last, boost::match_flag_type flags) {
        const PlainMarker& plain = *_owner._plainMarker;
        const wchar_t* q = p;
        for (const PlainMarker::Element& element : plain.elements) {
            for (unsigned k = 0; k < element.count; ++k, ++q) {
                if (q == last) {
                    if ((flags & boost::match_partial) == 0 || q == first) return false;
                    _matchStart = static_cast<size_t>(p - _buf);
                    _matchEnd = _total;
                    _matchFull = false;
                    return true;
                }
                if (!plain.Matches(element, *q)) return false;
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
        if (kept != 0 && from != 0) std::memmove(_buf, _buf + from, kept * sizeof(wchar_t));
        _total = kept;
        _totalUnits = Utf16Length(std::wstring_view(_buf, kept));
        _consumed = 0;
        _carriedMatchEnd = matchEnd;
    }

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
                } else {
                    if (got == 0 || lastEmpty || retries >= _owner._retryCount) break;
                    RetryPause();
                    ++retries;
                    lastEmpty = true;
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
        const wchar_t* first = _buf + begin;
        const wchar_t* last = _buf + end;
        TrimEntry(first, last);
        AddEntry(first, last);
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

    void AddEntry(const wchar_t* first, const wchar_t* last) {
        if (first == last) return;
        if (_spare.empty()) {
            _pending.emplace_back(first, last);
        } else {
            _pending.push_back(std::move(_spare.back()));
            _spare.pop_back();
            _pending.back().assign(first, last);
        }
        if (_pending.size() >= kHandOverCount || Now() - _lastHandOver > kHandOverIntervalNs) HandOver();
    }

    void HandOver() {
        ThrowIfStopped();
        try {
            _owner._consumer(_pending);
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
        for (std::wstring& entry : _pending) {
            if (entry.capacity() <= kKeptCapacity) _spare.push_back(std::move(entry));
        }
        _pending.clear();
    }

    // The way out by an exception: the stream goes back to the end of the consumed text and
    // the pending entries go to the consumer, unless a stop was asked for.
    void Leave() noexcept {
        RewindUnconsumed();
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

    bool StopRequested() const { return _owner._stop != nullptr && _owner._stop->load(std::memory_order_acquire); }

    void ThrowIfStopped() const {
        if (StopRequested()) throw boost::thread_interrupted();
    }

    // Read once per entry: the coarse clock is plenty for a 400 ms interval.
    int64_t Now() const { return _owner._clock ? _owner._clock() : SteadyCoarseNowNs(); }

    LogExtractor& _owner;
    std::wistream& _stream;
    const locale_t _textLocale;
    wchar_t* _buf = nullptr;
    size_t _total = 0;
    size_t _totalUnits = 0;
    size_t _consumed = 0;
    ptrdiff_t _carriedMatchEnd = -1;
    std::vector<wchar_t> _spill;  // read characters that did not fit the buffer's units
    size_t _spillPos = 0;
    bool _started = false;
    EntryList _pending;
    EntryList _spare;  // emptied-out entries whose memory new ones reuse
    int64_t _lastHandOver = 0;
    boost::match_results<const wchar_t*> _match;
    size_t _matchStart = 0;  // the last match found
    size_t _matchEnd = 0;
    bool _matchFull = false;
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
