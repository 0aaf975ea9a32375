#include "common/utils/CodeCvtUTF16.h"
#include "common/utils/CodeCvtUTF8.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/iostreams/code_converter.hpp>
#include <boost/iostreams/concepts.hpp>
#include <boost/iostreams/stream.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;
using Utf16BE = orvagent::CodeCvtUTF16<wchar_t, 0x10FFFF, 4>;
using Utf16LE = orvagent::CodeCvtUTF16<wchar_t, 0x10FFFF, 5>;

enum class Kind { Utf8, Utf16Mode4, Utf16Mode5 };

std::locale LocaleFor(Kind kind) {
    switch (kind) {
    case Kind::Utf8:
        return std::locale(std::locale::classic(), new CodeCvtUTF8);
    case Kind::Utf16Mode4:
        return std::locale(std::locale::classic(), new Utf16BE);
    default:
        return std::locale(std::locale::classic(), new Utf16LE);
    }
}

// Complete inputs: decoding consumes every byte.
struct Vector {
    const char* name;
    Kind kind;
    std::string bytes;
    std::wstring text;
};

const std::wstring kFFFD = L"\uFFFD";

const std::vector<Vector>& CompleteVectors() {
    static const std::vector<Vector> vectors = {
        {"utf8 ascii", Kind::Utf8, "abc", L"abc"},
        {"utf8 stray continuation", Kind::Utf8,
         "a\x80"
         "b",
         L"a" + kFFFD + L"b"},
        {"utf8 FE and FF", Kind::Utf8,
         "\xFE\xFF"
         "a",
         kFFFD + kFFFD + L"a"},
        {"utf8 two bytes", Kind::Utf8, "\xC3\xA9", L"\u00E9"},
        {"utf8 three bytes", Kind::Utf8, "\xE2\x82\xAC", L"\u20AC"},
        {"utf8 four bytes is one character", Kind::Utf8, "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"utf8 broken by ASCII keeps it", Kind::Utf8,
         "\xE2"
         "A",
         kFFFD + L"A"},
        {"utf8 broken after two bytes", Kind::Utf8,
         "\xE2\x82"
         "A",
         kFFFD + L"A"},
        {"utf8 broken by a lead byte", Kind::Utf8, "\xC3\xC3\xA9", kFFFD + L"\u00E9"},
        {"utf8 overlong", Kind::Utf8,
         "\xC0\xAF"
         "x",
         kFFFD + L"x"},
        {"utf8 encoded surrogate", Kind::Utf8,
         "\xED\xA0\x80"
         "x",
         kFFFD + L"x"},
        {"utf8 above U+10FFFF", Kind::Utf8,
         "\xF4\x90\x80\x80"
         "x",
         kFFFD + L"x"},
        {"utf8 six-byte form", Kind::Utf8,
         "\xFC\x84\x80\x80\x80\x80"
         "x",
         kFFFD + L"x"},
        {"utf8 five-byte lead takes six", Kind::Utf8,
         "\xF8\x88\x80\x80\x80\x80"
         "x",
         kFFFD + L"x"},
        {"utf8 non-ASCII inside an ASCII run", Kind::Utf8,
         "0123456789\xC3\xA9"
         "abcdefghijklmnop\xE2\x82\xAC",
         L"0123456789\u00E9abcdefghijklmnop\u20AC"},
        {"mode 5 mark LE", Kind::Utf16Mode5, std::string("\xFF\xFE\x41\x00", 4), L"A"},
        {"mode 5 mark BE", Kind::Utf16Mode5, std::string("\xFE\xFF\x00\x41", 4), L"A"},
        {"mode 5 no mark", Kind::Utf16Mode5, std::string("\x41\x00\x42\x00", 4), L"AB"},
        {"mode 5 pair is one character", Kind::Utf16Mode5, std::string("\x3D\xD8\x00\xDE", 4), L"\U0001F600"},
        {"mode 5 lone low surrogate", Kind::Utf16Mode5, std::string("\x00\xDC\x41\x00", 4), kFFFD + L"A"},
        {"mode 5 high without low takes both units", Kind::Utf16Mode5, std::string("\x3D\xD8\x41\x00", 4), kFFFD},
        {"mode 5 two highs then a low", Kind::Utf16Mode5, std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6), kFFFD + kFFFD},
        {"mode 5 later mark is a character", Kind::Utf16Mode5, std::string("\x41\x00\xFF\xFE\x42\x00", 6), L"A\uFEFFB"},
        {"mode 4 no mark", Kind::Utf16Mode4, std::string("\x00\x41", 2), L"A"},
        {"mode 4 mark LE", Kind::Utf16Mode4, std::string("\xFF\xFE\x41\x00", 4), L"A"},
        {"mode 4 pair", Kind::Utf16Mode4, std::string("\x00\x61\xD8\x3D\xDE\x00\x00\xE9", 8), L"a\U0001F600\u00E9"},
    };
    return vectors;
}

struct Decoded {
    std::wstring text;
    size_t consumed = 0;
    std::codecvt_base::result result = std::codecvt_base::ok;
};

// One call of in() over the whole input with `room` output places.
Decoded DecodeOnce(const Codecvt& cvt, std::mbstate_t& state, const std::string& bytes, size_t room) {
    std::vector<wchar_t> out(room + 1);
    const char* fromNext = nullptr;
    wchar_t* toNext = nullptr;
    Decoded d;
    d.result =
        cvt.in(state, bytes.data(), bytes.data() + bytes.size(), fromNext, out.data(), out.data() + room, toNext);
    d.text.assign(out.data(), toNext);
    d.consumed = static_cast<size_t>(fromNext - bytes.data());
    return d;
}

// Feeds the bytes in pieces of the given sizes, as a stream does: unconsumed bytes are kept and
// offered again with the next piece; each call has at most `room` output places.
std::wstring DecodeFed(const Codecvt& cvt, const std::string& bytes, const std::vector<size_t>& pieces, size_t room) {
    std::mbstate_t state{};
    std::string pending;
    std::wstring text;
    size_t offset = 0;
    for (size_t i = 0; i <= pieces.size(); ++i) {
        const size_t piece = i < pieces.size() ? pieces[i] : bytes.size() - offset;
        pending += bytes.substr(offset, piece);
        offset += piece;
        for (;;) {
            const Decoded d = DecodeOnce(cvt, state, pending, room);
            text += d.text;
            pending.erase(0, d.consumed);
            if (d.result != std::codecvt_base::partial || d.text.empty()) break;
        }
    }
    EXPECT_TRUE(pending.empty()) << "bytes left undecoded";
    return text;
}

TEST(CodeCvtTest, DecodesCompleteInputInOneCall) {
    for (const auto& v : CompleteVectors()) {
        const std::locale loc = LocaleFor(v.kind);
        std::mbstate_t state{};
        const Decoded d = DecodeOnce(std::use_facet<Codecvt>(loc), state, v.bytes, v.bytes.size() + 4);
        EXPECT_EQ(d.text, v.text) << v.name;
        EXPECT_EQ(d.consumed, v.bytes.size()) << v.name;
        EXPECT_EQ(d.result, std::codecvt_base::ok) << v.name;
    }
}

TEST(CodeCvtTest, InputEndingInsideASequenceIsLeftForTheNextCall) {
    const struct {
        const char* name;
        Kind kind;
        std::string bytes;
        std::wstring text;
        size_t consumed;
    } cases[] = {
        {"utf8 cut three-byte sequence", Kind::Utf8, "\xE2\x82", L"", 0},
        {"utf8 one lead byte", Kind::Utf8, "\xC3", L"", 0},
        {"utf8 after a character", Kind::Utf8, "a\xF0\x9F\x98", L"a", 1},
        {"utf16 one byte before the order is known", Kind::Utf16Mode5, "\xFF", L"", 0},
        {"utf16 one byte", Kind::Utf16Mode4, "\x41", L"", 0},
        {"utf16 high surrogate alone", Kind::Utf16Mode5, std::string("\x3D\xD8", 2), L"", 0},
        {"utf16 high surrogate and one byte", Kind::Utf16Mode5, std::string("\x3D\xD8\x00", 3), L"", 0},
        {"utf16 trailing odd byte", Kind::Utf16Mode5, std::string("\x41\x00\x42", 3), L"A", 2},
    };
    for (const auto& c : cases) {
        const std::locale loc = LocaleFor(c.kind);
        std::mbstate_t state{};
        const Decoded d = DecodeOnce(std::use_facet<Codecvt>(loc), state, c.bytes, 8);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(d.consumed, c.consumed) << c.name;
        EXPECT_EQ(d.result, std::codecvt_base::partial) << c.name;
    }
}

TEST(CodeCvtTest, DecodesTheSameAtEverySplitPointAndOutputSize) {
    for (const auto& v : CompleteVectors()) {
        const std::locale loc = LocaleFor(v.kind);
        const Codecvt& cvt = std::use_facet<Codecvt>(loc);
        for (size_t split = 0; split <= v.bytes.size(); ++split) {
            EXPECT_EQ(DecodeFed(cvt, v.bytes, {split}, 64), v.text) << v.name << ", split at " << split;
        }
        const std::vector<size_t> oneByteEach(v.bytes.size(), 1);
        EXPECT_EQ(DecodeFed(cvt, v.bytes, oneByteEach, 64), v.text) << v.name << ", byte by byte";
        EXPECT_EQ(DecodeFed(cvt, v.bytes, {}, 1), v.text) << v.name << ", one output place per call";
    }
}

// The stream computes its byte position with length(): it must agree with what in() consumed.
TEST(CodeCvtTest, LengthCountsTheBytesThatDecodeIntoNCharacters) {
    for (const auto& v : CompleteVectors()) {
        const std::locale loc = LocaleFor(v.kind);
        const Codecvt& cvt = std::use_facet<Codecvt>(loc);
        for (size_t n = 0; n <= v.text.size() + 1; ++n) {
            std::mbstate_t inState{};
            const Decoded d = DecodeOnce(cvt, inState, v.bytes, n);
            ASSERT_EQ(d.text.size(), std::min(n, v.text.size())) << v.name;
            std::mbstate_t lengthState{};
            EXPECT_EQ(static_cast<size_t>(cvt.length(lengthState, v.bytes.data(), v.bytes.data() + v.bytes.size(), n)),
                      d.consumed)
                << v.name << ", " << n << " characters";
        }
    }
}

struct Encoded {
    std::string bytes;
    size_t used = 0;
    std::codecvt_base::result result = std::codecvt_base::ok;
};

Encoded Encode(const Codecvt& cvt, std::mbstate_t& state, const std::wstring& text, size_t room) {
    std::vector<char> out(room + 1);
    const wchar_t* fromNext = nullptr;
    char* toNext = nullptr;
    Encoded e;
    e.result = cvt.out(state, text.data(), text.data() + text.size(), fromNext, out.data(), out.data() + room, toNext);
    e.bytes.assign(out.data(), toNext);
    e.used = static_cast<size_t>(fromNext - text.data());
    return e;
}

TEST(CodeCvtTest, EncodesInTheStreamsFormAndRefusesWhatCannotBeEncoded) {
    const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
    const std::wstring tooLarge(1, static_cast<wchar_t>(0x110000));
    const struct {
        const char* name;
        Kind kind;
        std::wstring text;
        size_t room;
        std::string bytes;
        size_t used;
        std::codecvt_base::result result;
    } cases[] = {
        {"utf8", Kind::Utf8, L"a\u00E9\u20AC\U0001F600", 16, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4,
         std::codecvt_base::ok},
        {"utf8 no room for a whole character", Kind::Utf8, L"a\u20AC", 3, "a", 1, std::codecvt_base::partial},
        {"utf8 surrogate", Kind::Utf8, L"a" + surrogate + L"b", 16, "a", 1, std::codecvt_base::error},
        {"utf8 above U+10FFFF", Kind::Utf8, tooLarge, 16, "", 0, std::codecvt_base::error},
        {"mode 5 default order, pair for U+1F600", Kind::Utf16Mode5, L"A\U0001F600", 16,
         std::string("\x41\x00\x3D\xD8\x00\xDE", 6), 2, std::codecvt_base::ok},
        {"mode 4 default order", Kind::Utf16Mode4, L"A\U0001F600", 16, std::string("\x00\x41\xD8\x3D\xDE\x00", 6), 2,
         std::codecvt_base::ok},
        {"utf16 no room for a pair", Kind::Utf16Mode5, L"A\U0001F600", 5, std::string("\x41\x00", 2), 1,
         std::codecvt_base::partial},
        {"utf16 surrogate", Kind::Utf16Mode5, L"A" + surrogate, 16, std::string("\x41\x00", 2), 1,
         std::codecvt_base::error},
        {"utf16 above U+10FFFF", Kind::Utf16Mode4, tooLarge, 16, "", 0, std::codecvt_base::error},
    };
    for (const auto& c : cases) {
        const std::locale loc = LocaleFor(c.kind);
        std::mbstate_t state{};
        const Encoded e = Encode(std::use_facet<Codecvt>(loc), state, c.text, c.room);
        EXPECT_EQ(e.bytes, c.bytes) << c.name;
        EXPECT_EQ(e.used, c.used) << c.name;
        EXPECT_EQ(e.result, c.result) << c.name;
    }
}

TEST(CodeCvtTest, Utf16EncodesInTheByteOrderFoundWhileDecoding) {
    const std::locale loc = LocaleFor(Kind::Utf16Mode5);
    const Codecvt& cvt = std::use_facet<Codecvt>(loc);
    std::mbstate_t state{};
    DecodeOnce(cvt, state, std::string("\xFE\xFF\x00\x41", 4), 4);
    EXPECT_EQ(Encode(cvt, state, L"\u00E9", 4).bytes, std::string("\x00\xE9", 2));
}

// Re-encoding what was decoded gives the bytes back when the input was valid, so the count of
// bytes of N decoded characters can be had either way.
TEST(CodeCvtTest, ValidInputRoundTrips) {
    for (const auto& v : CompleteVectors()) {
        if (v.text.find(L'\uFFFD') != std::wstring::npos) continue;
        const std::locale loc = LocaleFor(v.kind);
        const Codecvt& cvt = std::use_facet<Codecvt>(loc);
        std::mbstate_t state{};
        const Decoded d = DecodeOnce(cvt, state, v.bytes, 64);
        const Encoded e = Encode(cvt, state, d.text, 64);
        EXPECT_EQ(e.result, std::codecvt_base::ok) << v.name;
        const bool hasMark =
            v.kind != Kind::Utf8 && (v.bytes.rfind("\xFF\xFE", 0) == 0 || v.bytes.rfind("\xFE\xFF", 0) == 0);
        EXPECT_EQ(e.bytes, v.bytes.substr(hasMark ? 2 : 0)) << v.name;
    }
}

TEST(CodeCvtTest, FacetProperties) {
    for (Kind kind : {Kind::Utf8, Kind::Utf16Mode4, Kind::Utf16Mode5}) {
        const std::locale loc = LocaleFor(kind);
        const Codecvt& cvt = std::use_facet<Codecvt>(loc);
        EXPECT_FALSE(cvt.always_noconv());
        EXPECT_EQ(cvt.max_length(), 6);
        EXPECT_EQ(cvt.encoding(), kind == Kind::Utf8 ? 0 : -1);
    }
}

// ---- Through the streams that use the facets -------------------------------------------------

class TempFile {
public:
    explicit TempFile(const std::string& bytes)
        : _path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("codecvt-%%%%-%%%%")) {
        std::ofstream(_path.string(), std::ios::binary) << bytes;
    }
    ~TempFile() { boost::filesystem::remove(_path); }
    const boost::filesystem::path& path() const { return _path; }

private:
    boost::filesystem::path _path;
};

// A byte source that hands out its data in pieces of the given sizes (then the rest).
class PieceSource : public boost::iostreams::source {
public:
    PieceSource(std::shared_ptr<const std::string> data, std::vector<size_t> pieces)
        : _data(std::move(data)), _pieces(std::move(pieces)) {}

    std::streamsize read(char* s, std::streamsize n) {
        if (_offset == _data->size()) return -1;
        size_t want = _data->size() - _offset;
        if (_next < _pieces.size()) want = std::min(want, _pieces[_next++]);
        if (want == 0) want = 1;  // an empty piece would read as "no data now"
        want = std::min(want, static_cast<size_t>(n));
        std::copy_n(_data->data() + _offset, want, s);
        _offset += want;
        return static_cast<std::streamsize>(want);
    }

private:
    std::shared_ptr<const std::string> _data;
    std::vector<size_t> _pieces;
    size_t _next = 0;
    size_t _offset = 0;
};

std::wstring ReadAll(std::wistream& in) {
    std::wstring text;
    wchar_t c;
    while (in.get(c)) text.push_back(c);
    return text;
}

TEST(CodeCvtStreamTest, FileStreamDecodesWithEveryBufferSize) {
    for (const auto& v : CompleteVectors()) {
        TempFile file(v.bytes);
        // A buffer of n characters makes the stream read n - 1 bytes at a time.
        for (size_t size = 2; size <= v.bytes.size() + 2; ++size) {
            std::vector<wchar_t> buffer(size);
            std::wifstream in;
            in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(size));
            in.imbue(LocaleFor(v.kind));
            in.open(file.path().string(), std::ios::binary);
            EXPECT_EQ(ReadAll(in), v.text) << v.name << ", buffer " << size;
            EXPECT_FALSE(in.bad()) << v.name;
        }
    }
}

TEST(CodeCvtStreamTest, FileStreamPositionIsTheByteOffsetOfTheNextCharacter) {
    const struct {
        const char* name;
        Kind kind;
        std::string bytes;
        std::vector<std::streamoff> offsets;  // after 0, 1, 2, ... characters
    } cases[] = {
        {"utf8",
         Kind::Utf8,
         "a\xC3\xA9\x80\xF0\x9F\x98\x80"
         "b",
         {0, 1, 3, 4, 8, 9}},
        {"utf8 broken sequences",
         Kind::Utf8,
         "\xE2"
         "A\xC0\xAF"
         "b\xE2\x82"
         "c",
         {0, 1, 2, 4, 5, 7, 8}},
        {"utf16 with mark",
         Kind::Utf16Mode5,
         std::string("\xFF\xFE\x41\x00\x3D\xD8\x00\xDE\x00\xDC\x42\x00", 12),
         {2, 4, 8, 10, 12}},
        {"utf16 high without low", Kind::Utf16Mode4, std::string("\xD8\x3D\x00\x41\x00\x42", 6), {0, 4, 6}},
    };
    for (const auto& c : cases) {
        TempFile file(c.bytes);
        for (size_t size : {2, 3, 5, 64}) {
            std::vector<wchar_t> buffer(size);
            std::wifstream in;
            in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(size));
            in.imbue(LocaleFor(c.kind));
            in.open(file.path().string(), std::ios::binary);
            in.peek();  // fill the buffer before the first position query
            for (size_t n = 0; n < c.offsets.size(); ++n) {
                EXPECT_EQ(static_cast<std::streamoff>(in.tellg()), c.offsets[n])
                    << c.name << ", buffer " << size << ", after " << n << " characters";
                in.get();
            }
        }
    }
}

TEST(CodeCvtStreamTest, IostreamsConverterDecodesAtEverySplitPoint) {
    using Converter = boost::iostreams::code_converter<PieceSource>;
    for (const auto& v : CompleteVectors()) {
        const auto data = std::make_shared<const std::string>(v.bytes);
        std::vector<std::vector<size_t>> feeds;
        for (size_t split = 1; split < v.bytes.size(); ++split) feeds.push_back({split});
        feeds.push_back(std::vector<size_t>(v.bytes.size(), 1));
        for (const auto& pieces : feeds) {
            for (std::streamsize wideBuffer : {1, 3}) {
                boost::iostreams::stream<Converter> in;
                in.open(Converter(PieceSource(data, pieces)), wideBuffer);
                in.imbue(LocaleFor(v.kind));
                EXPECT_EQ(ReadAll(in), v.text)
                    << v.name << ", first piece " << pieces.front() << ", wide buffer " << wideBuffer;
            }
        }
    }
}

}  // namespace
