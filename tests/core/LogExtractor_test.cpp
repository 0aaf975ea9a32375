#include "common/core/LogExtractor.h"

#include "common/utils/CodeCvtUTF16.h"
#include "common/utils/CodeCvtUTF8.h"
#include "common/utils/StringConv.h"
#include "tests/support/TextEncoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

const std::wstring kTimestamp = L"^\\d{4}-\\d{2}-\\d{2}";
const std::wstring kAstral = L"\U0001F600";

// Everything the consumer was given.
struct Delivered {
    std::vector<std::wstring> entries;
    std::vector<size_t> listSizes;
};

// A frozen clock (lists of 32 unless a test says otherwise) and no real pause.
void Quiet(LogExtractor& extractor) {
    extractor.SetClock([] { return int64_t{0}; });
    extractor.SetPause([](std::chrono::milliseconds) {});
}

LogExtractor MakeExtractor(const std::wstring& marker, Delivered& out) {
    LogExtractor extractor(marker, [&out](LogExtractor::EntryList& list) {
        out.listSizes.push_back(list.size());
        for (auto& entry : list) out.entries.push_back(std::move(entry));
    });
    Quiet(extractor);
    return extractor;
}

// Compares long entry lists without printing them whole.
void ExpectSameEntries(const std::vector<std::wstring>& actual, const std::vector<std::wstring>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] == expected[i]) continue;
        ADD_FAILURE() << "entry " << i << " differs: " << Utf16Length(actual[i]) << " units \""
                      << wstring_to_utf8(actual[i].substr(0, 40)) << "...\", expected " << Utf16Length(expected[i])
                      << " units \"" << wstring_to_utf8(expected[i].substr(0, 40)) << "...\"";
        return;
    }
}

void ExpectWithinLimits(const std::vector<std::wstring>& entries) {
    for (const auto& entry : entries) {
        EXPECT_LE(Utf16Length(entry), LogExtractor::kMaxEntryUnits);
        EXPECT_LE(wstring_to_utf8(entry).size(), 49152u);
    }
}

std::vector<std::wstring> ExtractText(const std::wstring& marker, const std::wstring& text) {
    Delivered out;
    LogExtractor extractor = MakeExtractor(marker, out);
    std::wistringstream stream(text);
    extractor.Extract(stream);
    ExpectWithinLimits(out.entries);
    return out.entries;
}

std::wstring Repeat(const std::wstring& piece, size_t count) {
    std::wstring text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

struct SmallCase {
    const char* name;
    std::wstring marker;
    std::wstring text;
    std::vector<std::wstring> expected;
};

TEST(LogExtractorTest, SplitsAtMarkerMatches) {
    const std::vector<SmallCase> cases = {
        {"lines", L"^", L"one\ntwo\r\nthree", {L"one", L"two", L"three"}},
        {"blank and control-only lines are dropped", L"^", L"a\n\n \t \n\x01\x7F\x85\n\u3000\nb\n", {L"a", L"b"}},
        {"text before the first marker is not an entry",
         kTimestamp,
         L"junk\nmore\n2024-01-01 a\n  cont\n2024-01-02 b",
         {L"2024-01-01 a\n  cont", L"2024-01-02 b"}},
        {"marker not at a line start", kTimestamp, L"x 2024-01-01 a\n2024-01-02 b", {L"2024-01-02 b"}},
        {"both ends trimmed", L"\n", L"x\n  a \t\u3000\x1B\n\tb", {L"a", L"b"}},
        {"last entry ends in a cut marker", kTimestamp, L"2024-01-01 a\n2024-0", {L"2024-01-01 a\n2024-0"}},
        {"byte-order mark before a marker", kTimestamp, L"\uFEFF2024-01-01 a", {L"2024-01-01 a"}},
        {"byte-order mark before a line", L"^", L"\uFEFFx\ny", {L"x", L"y"}},
        {"later U+FEFF is text", L"^", L"x\n\uFEFFy", {L"x", L"\uFEFFy"}},
        {"letter class follows the text locale",
         L"^[[:alpha:]]+:",
         L"\u00E9t\u00E9: x\nfoo\n\u00FC: y",
         {L"\u00E9t\u00E9: x\nfoo", L"\u00FC: y"}},
        {"characters above U+FFFF", L"^", L"\U0001F600 a\n\U0001F601", {L"\U0001F600 a", L"\U0001F601"}},
        {"empty text", L"^", L"", {}},
        {"only white space", L"^", L"  \n\t\n", {}},
        {"look-ahead marker", L"(?=x)", L"axbxc", {L"xb", L"xc"}},
        {"empty marker splits every character", L"", L"ab c", {L"a", L"b", L"c"}},
        {"marker matching empty text", L"a*", L"baab", {L"b", L"aa", L"b"}},
        {"marker that never matches", L"(?!)", L"a\nb\n", {}},
        {"absent marker text", L"NOMATCH", L"a\nb\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(ExtractText(c.marker, c.text), ElementsAreArray(c.expected));
    }
}

// Inputs larger than one buffer, where markers and entries meet the buffer's edge.
struct LargeCase {
    const char* name;
    std::wstring marker;
    std::wstring text;
    std::vector<std::wstring> expected;
};

std::vector<LargeCase> LargeCases() {
    const std::wstring a16384(16384, L'a');
    std::vector<LargeCase> cases = {
        {"entry of exactly the limit", L"^", a16384 + L"\nz", {a16384, L"z"}},
        {"entry one over the limit is cut", L"^", a16384 + L"b\nz", {a16384, L"z"}},
        {"limit in characters above U+FFFF", L"^", Repeat(kAstral, 8192) + L"\nz", {Repeat(kAstral, 8192), L"z"}},
        {"one such character over the limit", L"^", Repeat(kAstral, 8193) + L"\nz", {Repeat(kAstral, 8192), L"z"}},
        {"a cut never splits a character",
         L"^",
         std::wstring(16383, L'a') + kAstral + L"\nz",
         {std::wstring(16383, L'a'), L"z"}},
        {"white space before the cut stays",
         L"^",
         std::wstring(16383, L'a') + L" b\nz",
         {std::wstring(16383, L'a') + L" ", L"z"}},
        {"unfinished long entry: the rest of a line starts a new one",
         L"^",
         std::wstring(40000, L'a') + L"\nz",
         {a16384, std::wstring(40000 - 32768, L'a'), L"z"}},
        {"unfinished long entry: the rest is dropped up to the next marker",
         kTimestamp,
         L"2024-01-01 " + std::wstring(40000, L'a') + L"\n2024-01-02 z",
         {L"2024-01-01 " + std::wstring(16384 - 11, L'a'), L"2024-01-02 z"}},
        {"a first buffer without a marker is lost",
         kTimestamp,
         std::wstring(40000, L'x') + L"\n2024-01-01 a",
         {L"2024-01-01 a"}},
        {"a huge partial marker becomes entries",
         L"<[^>]*>",
         L"<a> x<" + std::wstring(50000, L'y'),
         {L"<a> x", L"<" + std::wstring(16383, L'y')}},
        {"a marker that matches a whole buffer",
         L"a*",
         std::wstring(40000, L'a'),
         {a16384, std::wstring(40000 - 32768, L'a')}},
        {"a look-ahead marker across buffers", L"(?=x)", Repeat(L"x" + std::wstring(99, L'b'), 400),
         std::vector<std::wstring>(400, L"x" + std::wstring(99, L'b'))},
        {"a marker that never matches in a long text", L"(?!)", std::wstring(100000, L'q'), {}},
    };
    cases.push_back(
        {"an empty marker across buffers", L"", std::wstring(33000, L'b'), std::vector<std::wstring>(33000, L"b")});
    return cases;
}

TEST(LogExtractorTest, LongTextsAndBufferEdges) {
    for (const auto& c : LargeCases()) {
        SCOPED_TRACE(c.name);
        ExpectSameEntries(ExtractText(c.marker, c.text), c.expected);
    }
}

// A text of many entries of random lengths that puts one marker at a chosen distance from the
// first buffer's edge; the later edges fall wherever the lengths take them.
struct Generated {
    std::wstring text;
    std::vector<std::wstring> expected;
};

Generated Generate(bool timestamps, bool astral, size_t markerBeforeEdge) {
    std::mt19937 random(static_cast<unsigned>(markerBeforeEdge * 2 + astral));
    const std::vector<std::wstring> pieces =
        astral ? std::vector<std::wstring>{L"abc", L" d", L"\u00E9", L"\u4E2D", kAstral, kAstral + kAstral, L"x"}
               : std::vector<std::wstring>{L"abc", L" d", L"\u00E9", L"\u4E2D", L"x"};
    Generated out;
    size_t textUnits = 0;
    size_t entryNumber = 0;
    // Text of exactly `units` units that neither starts nor ends with white space.
    auto body = [&](size_t units) {
        std::wstring text;
        size_t length = 0;
        while (length + 5 <= units) {
            const std::wstring& piece = pieces[random() % pieces.size()];
            text += piece;
            length += Utf16Length(piece);
        }
        text.append(units - length, L'y');
        if (!text.empty() && text[0] == L' ') text[0] = L'y';
        return text;
    };
    auto add = [&](size_t units, bool blankAfter) {
        std::wstring entry = timestamps ? L"2024-01-01 #" + std::to_wstring(entryNumber++) + L" " : L"#";
        size_t length = Utf16Length(entry);
        if (timestamps && units > length + 60 && random() % 3 == 0) {
            entry += body((units - length) / 2) + L"\n  ";  // a continuation line
            length = Utf16Length(entry);
        }
        entry += body(units > length ? units - length : 1);
        out.text += entry + L"\n";
        textUnits += Utf16Length(entry) + 1;
        if (blankAfter && !timestamps && random() % 5 == 0) {
            out.text += L" \t\n";  // dropped as blank
            textUnits += 3;
        }
        out.expected.push_back(entry);
    };
    // Entries that bring the chosen marker to its place before the edge.
    const size_t target = LogExtractor::kBufferUnits - markerBeforeEdge;
    while (textUnits + 3000 < target) add(500 + random() % 2000, true);
    add(target - textUnits - 1, false);  // with its line end, the next entry starts at the target
    EXPECT_EQ(Utf16Length(out.text), target);
    while (textUnits < 160000) add(1 + random() % 6000, true);
    return out;
}

std::locale Utf8Locale() { return std::locale(std::locale::classic(), new CodeCvtUTF8); }

class TempFile {
public:
    explicit TempFile(const std::string& bytes)
        : _path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("extract-%%%%-%%%%")) {
        std::ofstream(_path.string(), std::ios::binary) << bytes;
    }
    ~TempFile() {
        boost::system::error_code ignored;
        boost::filesystem::remove(_path, ignored);
    }
    std::string Path() const { return _path.string(); }

private:
    boost::filesystem::path _path;
};

// Simple line markers are matched line by line without the regular-expression search; the same
// marker inside a group goes through the search. Both must give the same entries.
const std::vector<std::wstring> kPlainMarkers = {
    L"^",
    kTimestamp,
    L"^\\d{4}-\\d\\d-\\d\\dT",
    L"^[A-Z][a-z][a-z] [ \\d]\\d \\d\\d:\\d\\d:\\d\\d ",
    L"^a{2}b",
    L"^x{0}",
    L"^\\[\\d",
    L"^[a-c1]:",
};

TEST(LogExtractorTest, WhichMarkersAreMatchedLineByLine) {
    for (const auto& marker : kPlainMarkers) {
        SCOPED_TRACE(wstring_to_utf8(marker));
        EXPECT_TRUE(LogExtractor(marker, nullptr).MatchesLineByLine());
        EXPECT_FALSE(LogExtractor(L"(?:" + marker + L")", nullptr).MatchesLineByLine());
    }
    // Each of these can match a line end, backtrack, or is not tied to line starts.
    for (const wchar_t* marker :
         {L"",     L"x^",   L"^a|b",    L"^\\s",   L"^.",    L"^\\w",         L"^\\D",    L"^a*",
          L"^a+",  L"^a?",  L"^a{1,2}", L"^a{2,}", L"^[^a]", L"^[[:alpha:]]", L"^[\\s]",  L"^\\<",
          L"^\\'", L"^\\n", L"^(a)",    L"^\\Ga",  L"^[a-]", L"^\\x{41}",     L"^\u00E9", L"^\t"}) {
        SCOPED_TRACE(wstring_to_utf8(marker));
        EXPECT_FALSE(LogExtractor(marker, nullptr).MatchesLineByLine());
    }
}

TEST(LogExtractorTest, LineByLineMatchingFindsWhatTheSearchFinds) {
    const std::vector<std::pair<const char*, std::wstring>> texts = {
        {"LF", L"2024-01-01 a\n  at x\n2024-01-02T b\nJan  5 10:00:00 host c\n"},
        {"CR LF", L"2024-01-01 a\r\n  at x\r\n2024-01-02T b\r\n\r\nJan 15 10:00:00 c\r\n"},
        {"lone CR, form feed, NEL, U+2028/9",
         L"x\r2024-01-01 a\f2024-01-02 b\u00852024-01-03 c\u20282024-01-04 d"
         L"\u20292024-01-05 e"},
        {"characters the search takes for line ends", L"x\U000120282024-01-01 a\U000100852024-01-02 b"},
        {"marker cut by the end of the text", L"2024-01-01 a\n2024-0"},
        {"text ends with a line end", L"aab\naab\n"},
        {"digits beyond ASCII", L"\u0662\u0660\u0662\u0664-01-01 a\n\uFF12\uFF10\uFF12\uFF14-01-01 b\n2024-01-01 c"},
        {"letters beyond ASCII", L"\u00C9an  1 10:00:00 x\nJ\u00E1n  1 10:00:00 y\nJan  1 10:00:00 z"},
        {"markers not at line starts", L" 2024-01-01 a\tJan  1 10:00:00 b\n[1 x\n a:\nb: y\n"},
        {"byte-order mark", L"\uFEFF2024-01-01 a\n[1 b"},
        {"empty", L""},
        {"only line ends", L"\n\r\n\n"},
    };
    for (const auto& marker : kPlainMarkers) {
        for (const auto& [name, text] : texts) {
            SCOPED_TRACE(wstring_to_utf8(marker) + " on " + name);
            EXPECT_EQ(ExtractText(marker, text), ExtractText(L"(?:" + marker + L")", text));
        }
    }
}

// Long random texts of marker pieces, line ends of every kind and other text, so that markers
// and CR LF pairs fall across the buffer's edges.
TEST(LogExtractorTest, LineByLineMatchingAgreesOnRandomTexts) {
    const std::vector<std::wstring> pieces = {L"2024-01-0", L"1",
                                              L"T",         L" ",
                                              L"Jan",       L" 5 ",
                                              L"10:00:00 ", L"\n",
                                              L"\r",        L"\r\n",
                                              L"\u2028",    L"\u0085",
                                              L"\f",        L"aab",
                                              L"[1",        L"c:",
                                              L"x",         L"\u00E9",
                                              kAstral,      L"\uFF11",
                                              L"\t",        std::wstring(300, L'z')};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 random(seed);
        std::wstring text;
        while (text.size() < 3 * LogExtractor::kBufferUnits) text += pieces[random() % pieces.size()];
        for (const auto& marker : kPlainMarkers) {
            SCOPED_TRACE(wstring_to_utf8(marker) + " seed " + std::to_string(seed));
            ExpectSameEntries(ExtractText(marker, text), ExtractText(L"(?:" + marker + L")", text));
        }
    }
}

TEST(LogExtractorTest, EntriesStraddlingBufferEdges) {
    for (const bool timestamps : {false, true}) {
        for (const bool astral : {false, true}) {
            for (const size_t before : {0u, 1u, 2u, 5u, 10u, 11u, 12u}) {
                SCOPED_TRACE((timestamps ? "timestamps" : "lines") + std::string(astral ? " astral" : "") + " marker " +
                             std::to_string(before) + " before the edge");
                const Generated generated = Generate(timestamps, astral, before);
                ExpectSameEntries(ExtractText(timestamps ? kTimestamp : L"^", generated.text), generated.expected);
            }
        }
    }
}

TEST(LogExtractorTest, DecodedFileStream) {
    const Generated generated = Generate(true, true, 3);
    const TempFile file(wstring_to_utf8(L"\uFEFF" + generated.text));
    std::wifstream stream;
    stream.imbue(Utf8Locale());
    stream.open(file.Path(), std::ios::binary);
    Delivered out;
    LogExtractor extractor = MakeExtractor(kTimestamp, out);
    extractor.Extract(stream);
    ExpectSameEntries(out.entries, generated.expected);
}

TEST(LogExtractorTest, HandsOverInListsAndIntervals) {
    struct Case {
        const char* name;
        int entries;
        int64_t clockStep;  // nanoseconds per reading of the clock
        std::vector<size_t> lists;
    };
    const std::vector<Case> cases = {
        {"33 entries in no time", 33, 0, {32, 1}},
        {"64 entries in no time", 64, 0, {32, 32}},
        {"interval passed after three readings", 7, 200'000'000, {3, 3, 1}},
        {"every entry after the interval", 3, 1'000'000'000, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring text;
        for (int i = 0; i < c.entries; ++i) text += L"entry " + std::to_wstring(i) + L"\n";
        Delivered out;
        LogExtractor extractor = MakeExtractor(L"^", out);
        int64_t now = 0;
        extractor.SetClock([&now, &c] { return now += c.clockStep; });
        std::wistringstream stream(text);
        extractor.Extract(stream);
        EXPECT_THAT(out.listSizes, ElementsAreArray(c.lists));
        EXPECT_EQ(out.entries.size(), static_cast<size_t>(c.entries));
    }
}

// A stream buffer that plays a script: text, a read that finds nothing, or a failure.
class ScriptedBuffer : public std::wstreambuf {
public:
    struct Step {
        enum Kind { Text, Dry, Fail } kind;
        std::wstring text;
    };
    explicit ScriptedBuffer(std::vector<Step> steps) : _steps(std::move(steps)) {}

protected:
    int_type underflow() override {
        while (_step < _steps.size()) {
            Step& step = _steps[_step];
            if (step.kind == Step::Fail) throw std::runtime_error("corrupt data");
            if (step.kind == Step::Dry) {
                ++_step;
                return traits_type::eof();
            }
            if (_offset < step.text.size()) {
                const size_t n = std::min<size_t>(1000, step.text.size() - _offset);
                wchar_t* p = &step.text[_offset];
                setg(p, p, p + n);
                _offset += n;
                return traits_type::to_int_type(*p);
            }
            ++_step;
            _offset = 0;
        }
        return traits_type::eof();
    }

private:
    std::vector<Step> _steps;
    size_t _step = 0;
    size_t _offset = 0;
};

using Step = ScriptedBuffer::Step;

std::wstring NumberedLines(int count, size_t length) {
    std::wstring text;
    for (int i = 0; i < count; ++i) {
        std::wstring line = L"line " + std::to_wstring(i) + L" ";
        line.resize(length - 1, L'.');
        text += line + L"\n";
    }
    return text;
}

std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wistringstream in(text);
    for (std::wstring line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LogExtractorTest, RetriesAReadThatFindsNothing) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        int retries;
        std::vector<std::wstring> entries;
        size_t pauses;
    };
    const std::vector<Case> cases = {
        {"a lone dry read ends nothing",
         {{Step::Text, L"a\nb\n"}, {Step::Dry, L""}, {Step::Text, L"c\n"}},
         0,
         {L"a", L"b", L"c"},
         0},
        {"no retries: the stream ends",
         {{Step::Text, L"a\nb\n"}, {Step::Dry, L""}, {Step::Dry, L""}, {Step::Text, L"c\n"}},
         0,
         {L"a", L"b"},
         0},
        {"one retry reads on",
         {{Step::Text, L"a\nb\n"}, {Step::Dry, L""}, {Step::Dry, L""}, {Step::Text, L"c\n"}},
         1,
         {L"a", L"b", L"c"},
         1},
        {"two dry reads in a row end it",
         {{Step::Text, L"a\nb\n"}, {Step::Dry, L""}, {Step::Dry, L""}, {Step::Dry, L""}, {Step::Text, L"c\n"}},
         1,
         {L"a", L"b"},
         1},
        {"nothing read: no retry", {{Step::Dry, L""}, {Step::Text, L"a\n"}}, 1, {}, 0},
        {"retries used after every partial read",
         {{Step::Text, L"a\nb\n"}, {Step::Dry, L""}, {Step::Dry, L""}, {Step::Text, L"c\n"}},
         2,
         {L"a", L"b", L"c"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Delivered out;
        LogExtractor extractor = MakeExtractor(L"^", out);
        std::vector<std::chrono::milliseconds> pauses;
        extractor.SetPause([&pauses](std::chrono::milliseconds pause) { pauses.push_back(pause); });
        extractor.SetRetryCount(c.retries);
        ScriptedBuffer buffer(c.script);
        std::wistream stream(&buffer);
        extractor.Extract(stream);
        EXPECT_THAT(out.entries, ElementsAreArray(c.entries));
        EXPECT_EQ(pauses.size(), c.pauses);
        for (const auto pause : pauses) EXPECT_EQ(pause, 200ms);
    }
}

TEST(LogExtractorTest, StreamFailureEndsExtractionWithAnError) {
    const std::wstring text = NumberedLines(500, 100);
    const auto lines = Lines(text);
    struct Case {
        const char* name;
        std::vector<Step> script;
        size_t delivered;  // the entries of the passes read before the failure
    };
    const std::vector<Case> cases = {
        {"failure in the second buffer", {{Step::Text, text}, {Step::Fail, L""}}, 32768 / 100},
        {"failure at the first read", {{Step::Fail, L""}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Delivered out;
        LogExtractor extractor = MakeExtractor(L"^", out);
        ScriptedBuffer buffer(c.script);
        std::wistream stream(&buffer);
        EXPECT_THROW(
            {
                try {
                    extractor.Extract(stream);
                } catch (const std::runtime_error& error) {
                    EXPECT_STREQ(error.what(), "corrupt data");
                    throw;
                }
            },
            std::runtime_error);
        ExpectSameEntries(out.entries, std::vector<std::wstring>(lines.begin(), lines.begin() + c.delivered));
    }
}

TEST(LogExtractorTest, FailedStreamStateIsAnError) {
    Delivered out;
    LogExtractor extractor = MakeExtractor(L"^", out);
    std::wistringstream stream(L"a\nb\n");
    stream.setstate(std::ios::badbit);
    EXPECT_THROW(extractor.Extract(stream), LogExtractor::ReadError);
    EXPECT_THAT(out.entries, IsEmpty());
}

TEST(LogExtractorTest, ConsumerFailureEndsExtractionAndTheListIsNotHandedOverAgain) {
    int calls = 0;
    LogExtractor extractor(L"^", [&calls](LogExtractor::EntryList&) {
        ++calls;
        throw std::runtime_error("queue failed");
    });
    Quiet(extractor);
    std::wistringstream stream(NumberedLines(40, 20));
    EXPECT_THROW(extractor.Extract(stream), std::runtime_error);
    EXPECT_EQ(calls, 1);
}

// The regular-expression library gives up on a search that backtracks without bound: the file
// ends with that error after the entries found before it, as with a failing stream.
TEST(LogExtractorTest, MarkerTooComplexToMatchEndsExtractionWithAnError) {
    for (const wchar_t* bomb : {L"(a|aa)*b", L"(a*)*b"}) {
        const std::wstring marker = std::wstring(L"^x|") + bomb;
        SCOPED_TRACE(wstring_to_utf8(marker));
        Delivered out;
        LogExtractor extractor = MakeExtractor(marker, out);
        std::wistringstream stream(L"x1 first\nx2 second\n" + std::wstring(3000, L'a'));
        EXPECT_THROW(extractor.Extract(stream), std::runtime_error);
        EXPECT_THAT(out.entries, ElementsAre(L"x1 first"));
    }
}

TEST(LogExtractorTest, InvalidMarkerIsRejected) { EXPECT_THROW(LogExtractor(L"(", nullptr), boost::regex_error); }

// Stopping: by interruption or by the owner's flag; pending entries go out only without the flag.
TEST(LogExtractorTest, InterruptionDuringTheRetryPause) {
    struct Case {
        const char* name;
        bool setStopFlag;
        size_t delivered;
    };
    // 20 lines of 2000 characters: the first buffer gives 16 entries, still pending.
    const std::wstring text = NumberedLines(20, 2000);
    const auto lines = Lines(text);
    for (const auto& c : {Case{"interrupted", false, 16}, Case{"stopped by the flag", true, 0}}) {
        SCOPED_TRACE(c.name);
        Delivered out;
        LogExtractor extractor = MakeExtractor(L"^", out);
        std::atomic<bool> stop{false};
        extractor.SetStopFlag(&stop);
        extractor.SetPause([&stop, &c](std::chrono::milliseconds) {
            if (c.setStopFlag) {
                stop = true;
                return;
            }
            throw boost::thread_interrupted();
        });
        ScriptedBuffer buffer({{Step::Text, text}, {Step::Dry, L""}, {Step::Dry, L""}});
        std::wistream stream(&buffer);
        EXPECT_THROW(extractor.Extract(stream), boost::thread_interrupted);
        ExpectSameEntries(out.entries, std::vector<std::wstring>(lines.begin(), lines.begin() + c.delivered));
    }
}

TEST(LogExtractorTest, StopFlagEndsHandOvers) {
    std::atomic<bool> stop{false};
    int calls = 0;
    LogExtractor extractor(L"^", [&](LogExtractor::EntryList&) {
        ++calls;
        stop = true;
    });
    Quiet(extractor);
    extractor.SetStopFlag(&stop);
    std::wistringstream stream(NumberedLines(100, 20));
    EXPECT_THROW(extractor.Extract(stream), boost::thread_interrupted);
    EXPECT_EQ(calls, 1);

    std::wistringstream again(NumberedLines(100, 20));
    EXPECT_THROW(extractor.Extract(again), boost::thread_interrupted);
    EXPECT_EQ(calls, 1);
}

TEST(LogExtractorTest, ThreadInterruptionStopsExtraction) {
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    int calls = 0;
    bool interrupted = false;
    boost::thread worker([&] {
        started.wait();  // not an interruption point
        LogExtractor extractor(L"^", [&calls](LogExtractor::EntryList&) { ++calls; });
        std::wistringstream stream(L"a\nb\n");
        try {
            extractor.Extract(stream);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    worker.interrupt();
    go.set_value();
    worker.join();
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(calls, 0);
}

// After a failure the stream stands right after the text that became entries.
TEST(LogExtractorTest, RewindsToTheEndOfTheConsumedText) {
    enum class Encoding { Utf8, Utf16LE, Utf16WithMark };
    struct Case {
        const char* name;
        Encoding encoding;
        size_t lineLength;
    };
    const std::vector<Case> cases = {
        {"UTF-8, short lines", Encoding::Utf8, 20},
        {"UTF-8, an entry carried over from the first buffer", Encoding::Utf8, 1500},
        {"UTF-16LE", Encoding::Utf16LE, 20},
        {"UTF-16 with a byte-order mark, carried entry", Encoding::Utf16WithMark, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> lines;
        for (int i = 0; i < 40; ++i) {
            std::wstring line = L"line " + std::to_wstring(i) + L" \u00E9\u4E2D" + kAstral + L" ";
            line.resize(c.lineLength - 1, L'-');
            lines.push_back(line + L"\n");
        }
        auto encode = [&c](const std::wstring& text) {
            return c.encoding == Encoding::Utf8 ? wstring_to_utf8(text) : EncodeUtf16(text, ByteOrder::LittleEndian);
        };
        std::string bytes = c.encoding == Encoding::Utf16WithMark ? std::string("\xFF\xFE") : std::string();
        std::streamoff expected = -1;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i == 32) expected = static_cast<std::streamoff>(bytes.size());
            bytes += encode(lines[i]);
        }
        const TempFile file(bytes);
        std::wifstream stream;
        if (c.encoding == Encoding::Utf8) {
            stream.imbue(Utf8Locale());
        } else if (c.encoding == Encoding::Utf16LE) {
            stream.imbue(std::locale(std::locale::classic(), new orvagent::CodeCvtUTF16<wchar_t, 0x10FFFF, 5>));
        } else {
            stream.imbue(std::locale(std::locale::classic(), new orvagent::CodeCvtUTF16<wchar_t, 0x10FFFF, 4>));
        }
        stream.open(file.Path(), std::ios::binary);
        ASSERT_TRUE(stream.is_open());

        Delivered out;
        LogExtractor extractor(L"^", [&out](LogExtractor::EntryList& list) {
            out.listSizes.push_back(list.size());
            throw std::runtime_error("queue failed");
        });
        Quiet(extractor);
        EXPECT_THROW(extractor.Extract(stream), std::runtime_error);
        EXPECT_THAT(out.listSizes, ElementsAre(32u));
        EXPECT_EQ(static_cast<std::streamoff>(stream.tellg()), expected);
    }
}

TEST(LogExtractorTest, NoRewindWithoutAConverter) {
    // The plain wide string stream converts nothing beyond ASCII: the position stays.
    LogExtractor extractor(L"^", [](LogExtractor::EntryList&) { throw std::runtime_error("queue failed"); });
    Quiet(extractor);
    std::wistringstream stream(NumberedLines(31, 20) + L"\u00E9 a\n\u00E9 b\n");
    EXPECT_THROW(extractor.Extract(stream), std::runtime_error);
    EXPECT_EQ(static_cast<std::streamoff>(stream.tellg()), static_cast<std::streamoff>(31 * 20 + 8));
}

}  // namespace
