// The byte path of the extractor must be indistinguishable from the wide path over the UTF-8
// text stream: same entries (as UTF-8), same lists, same pauses, same errors, and the byte
// stream left at the same position, for any bytes read in any pieces.
#include "common/core/LogExtractor.h"

#include "common/utils/StringConv.h"
#include "importer/SeekableCodeConverter.h"
#include "tests/support/FuzzWatchdog.h"
#include "tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <boost/thread/exceptions.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <istream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using PieceBuffer = PieceStreamBuffer<char>;

struct Scenario {
    std::wstring marker;
    std::string bytes;
    uint32_t seed = 1;
    size_t maxPiece = 5000;
    size_t failAt = std::string::npos;
    size_t dryAt = std::string::npos;
    int retries = 0;
    int64_t clockStep = 0;   // nanoseconds the extractor's clock moves per reading
    size_t throwAtList = 0;  // the consumer throws on this list (1-based); 0: never
    size_t stopAtList = 0;   // the stop flag is set while this list is handed over
};

struct Outcome {
    std::vector<std::string> entries;
    std::vector<size_t> listSizes;
    int pauses = 0;
    std::string error;  // "": none
    size_t position = 0;
};

template <class Entries>
Outcome Run(const Scenario& scenario, bool bytes) {
    Outcome outcome;
    std::atomic<bool> stop{false};
    size_t lists = 0;
    auto take = [&](Entries& list) {
        ++lists;
        outcome.listSizes.push_back(list.size());
        for (auto& entry : list) {
            if constexpr (std::is_same_v<Entries, LogExtractor::EntryList>) {
                outcome.entries.push_back(wstring_to_utf8(entry));
            } else {
                outcome.entries.push_back(entry);
            }
        }
        if (lists == scenario.stopAtList) stop = true;
        if (lists == scenario.throwAtList) throw std::runtime_error("the queue refused");
    };
    LogExtractor extractor(scenario.marker, {});
    if constexpr (std::is_same_v<Entries, LogExtractor::EntryList>) {
        extractor.SetConsumer(take);
    } else {
        extractor.SetUtf8Consumer(take);
    }
    extractor.SetRetryCount(scenario.retries);
    extractor.SetStopFlag(&stop);
    extractor.SetPause([&](std::chrono::milliseconds) { ++outcome.pauses; });
    int64_t now = 0;
    extractor.SetClock([&] { return now += scenario.clockStep; });

    PieceBuffer buffer(scenario.bytes, scenario.seed, scenario.maxPiece, scenario.failAt, scenario.dryAt);
    std::istream byteStream(&buffer);
    TextStreamLayers layers;
    try {
        if (bytes) {
            extractor.ExtractUtf8(byteStream);
        } else {
            extractor.Extract(*layers.Open(byteStream, L"UTF-8"));
        }
    } catch (const boost::thread_interrupted&) {
        outcome.error = "interrupted";
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    outcome.position = buffer.Position();
    return outcome;
}

void ExpectSame(const Scenario& scenario) {
    const Outcome wide = Run<LogExtractor::EntryList>(scenario, false);
    const Outcome bytes = Run<LogExtractor::Utf8EntryList>(scenario, true);
    ASSERT_EQ(wide.entries.size(), bytes.entries.size());
    for (size_t i = 0; i < wide.entries.size(); ++i) {
        ASSERT_EQ(wide.entries[i], bytes.entries[i]) << "entry " << i;
    }
    EXPECT_EQ(wide.listSizes, bytes.listSizes);
    EXPECT_EQ(wide.pauses, bytes.pauses);
    EXPECT_EQ(wide.error, bytes.error);
    EXPECT_EQ(wide.position, bytes.position);
}

std::string Utf8(char32_t c) { return wstring_to_utf8(std::wstring(1, static_cast<wchar_t>(c))); }

const wchar_t* const kPlainMarkers[] = {
    L"^", L"^\\d{4}-\\d\\d-\\d\\d ", L"^ERROR", L"^[A-Z]{4}", L"^\\d", L"^\\[", L"^a{0}", L"^x{3}", L"^[\\d:]{2}",
};

// Pieces of text: lines with and without markers, every kind of line end, long lines, characters
// of every length, byte-order marks, NUL, blanks and controls, digits of other scripts, and
// ill-formed UTF-8 of every kind.
std::string RandomBytes(std::mt19937& rng) {
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    static const char* const kLineEnds[] = {
        "\n",   "\r",  "\r\n", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xF0\x92\x80\xA8", "\xF0\x90\x82\x85",
        "\x0B", "\n\r"};
    static const char* const kBad[] = {"\x80",
                                       "\xBF",
                                       "\xFE",
                                       "\xFF",
                                       "\xC3",
                                       "\xE2\x82",
                                       "\xF0\x9F\x98",
                                       "\xC0\x80",
                                       "\xE0\x80\x80",
                                       "\xED\xA0\x80",
                                       "\xED\xBF\xBF",
                                       "\xF4\x90\x80\x80",
                                       "\xF8\x88\x80\x80\x80\x80",
                                       "\xFC\x84\x80\x80\x80\x80",
                                       "\xF8\x88",
                                       "\xE2\x41",
                                       "\xF0\x9F\x41",
                                       "\xEF\xBB\xBF",
                                       "\xEF\xBF\xBD"};
    static const char32_t kOdd[] = {0,        U'\t',   0x01,   0x1B,   0x7F,   0x85,   0xA0,
                                    0x2028,   0x3000,  0xFEFF, 0xFFFD, 0x0663, 0xFF11, 0x1F600,
                                    0x10FFFF, 0x12028, 0x2029, 0xE9,   U' ',   U'a',   0x1D7D9};
    std::string text;
    const size_t marks = below(8) == 0 ? 1 + below(3) : 0;
    for (size_t i = 0; i < marks; ++i) text += "\xEF\xBB\xBF";
    const size_t pieces = below(60);
    for (size_t i = 0; i < pieces; ++i) {
        switch (below(10)) {
        case 0:
            text += "2024-05-06 10:11:12 ERROR something failed";
            text += kLineEnds[below(std::size(kLineEnds))];
            break;
        case 1:
            text += below(2) ? "ERROR x" : "[INFO] y";
            text += kLineEnds[below(std::size(kLineEnds))];
            break;
        case 2:
            text += kLineEnds[below(std::size(kLineEnds))];
            text += below(2) ? " \t" : "\x01";
            text += kLineEnds[below(std::size(kLineEnds))];
            break;
        case 3: {
            const size_t length = below(3) == 0 ? 16000 + below(18000) : below(2000);
            const std::string fill = below(3) == 0 ? Utf8(0x1F600) : below(2) ? "a" : Utf8(0xE9);
            for (size_t k = 0; k < length; ++k) text += fill;
            break;
        }
        case 4: {
            const size_t count = 1 + below(60);
            for (size_t k = 0; k < count; ++k) text += Utf8(kOdd[below(std::size(kOdd))]);
            break;
        }
        case 5: {
            const size_t count = 1 + below(20);
            for (size_t k = 0; k < count; ++k) text += kBad[below(std::size(kBad))];
            break;
        }
        case 6: {
            const size_t count = 1 + below(40);
            for (size_t k = 0; k < count; ++k) {
                const char32_t c = static_cast<char32_t>(1 + below(0x10FFFF));
                if (c < 0xD800 || c > 0xDFFF) text += Utf8(c);
            }
            break;
        }
        case 7:
            text += Utf8(0x0663) + Utf8(0xFF11) + "12-05-06 x";
            text += kLineEnds[below(std::size(kLineEnds))];
            break;
        default: {
            const size_t count = 1 + below(300);
            for (size_t k = 0; k < count; ++k) text += static_cast<char>('a' + below(26));
            text += below(4) == 0 ? std::string(1, '\0') : std::string(" ");
            break;
        }
        }
    }
    if (below(4) == 0) text += kBad[below(std::size(kBad))];  // often cut at the very end
    return text;
}

TEST(LogExtractorUtf8Test, MarkersOfTheFastPathAreMatchedLineByLine) {
    for (const wchar_t* marker : kPlainMarkers) {
        EXPECT_TRUE(LogExtractor(marker, {}).MatchesLineByLine()) << wstring_to_utf8(marker);
    }
    std::istringstream text("ERROR a\n");
    EXPECT_THROW(LogExtractor(L"ERROR|WARN", {}).ExtractUtf8(text), std::logic_error);
}

TEST(LogExtractorUtf8Test, BytesGiveWhatTheUtf8TextStreamGives) {
    fuzzsupport::Watchdog watchdog;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        Scenario scenario;
        scenario.seed = seed;
        scenario.marker = kPlainMarkers[rng() % std::size(kPlainMarkers)];
        scenario.bytes = RandomBytes(rng);
        scenario.maxPiece = rng() % 3 == 0 ? 1 + rng() % 8 : 1 + rng() % 70000;
        if (rng() % 4 == 0) scenario.failAt = rng() % (scenario.bytes.size() + 1);
        if (rng() % 4 == 0) scenario.dryAt = rng() % (scenario.bytes.size() + 1);
        scenario.retries = static_cast<int>(rng() % 2);
        scenario.clockStep = rng() % 2 == 0 ? 0 : static_cast<int64_t>(rng() % 50) * 1000000;
        if (rng() % 6 == 0) scenario.throwAtList = 1 + rng() % 4;
        if (rng() % 8 == 0) scenario.stopAtList = 1 + rng() % 4;
        const std::string label = "seed " + std::to_string(seed) + ": marker \"" + wstring_to_utf8(scenario.marker) +
                                  "\", " + std::to_string(scenario.bytes.size()) + " bytes";
        SCOPED_TRACE(label);
        watchdog.Begin(label);
        ExpectSame(scenario);
        if (HasFatalFailure()) return;
    }
}

TEST(LogExtractorUtf8Test, BoundariesOfReadsBuffersAndSequences) {
    const std::string smile = Utf8(0x1F600);
    auto repeat = [](const std::string& piece, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += piece;
        return text;
    };
    struct Case {
        const char* name;
        std::wstring marker;
        std::string bytes;
        size_t maxPiece;
        size_t failAt;
    };
    const size_t none = std::string::npos;
    const Case cases[] = {
        {"two byte-order marks, read a byte at a time", L"^",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "a\nb",
         1, none},
        {"a byte-order mark alone", L"^", "\xEF\xBB\xBF", 1, none},
        {"half a byte-order mark", L"^", "\xEF\xBB", 7, none},
        {"sequence cut by the end of the data", L"^", "a\nb\xF0\x9F\x98", 2, none},
        {"sequence cut by a read", L"^", "a\xE2\x82\xAC\nb", 1, none},
        {"broken sequences", L"^", "\xE2\x41\n\xF8\x88\x80\x80\x80\x80\n\xC0\x80\xED\xA0\x80", 3, none},
        {"line separator above U+FFFF", L"^x", "xa\xF0\x92\x80\xA8xb", 2, none},
        {"CR LF split across reads", L"^", "a\r\nb\r\n\r\nc", 1, none},
        {"four-byte characters beyond the free units", L"^", repeat(smile, 20000) + "\nz", 70000, none},
        {"entry cut amid four-byte characters", L"^", "x" + repeat(smile, 9000) + "\ny", 4096, none},
        {"unfinished entry carried into the next buffer", L"^\\d",
         repeat("1 " + repeat("a", 100) + "\n", 300) + "2 " + repeat(Utf8(0xE9), 500), 65536, none},
        {"stream failing in the second buffer", L"^", repeat("line\n", 20000), 65536, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        scenario.marker = c.marker;
        scenario.bytes = c.bytes;
        scenario.maxPiece = c.maxPiece;
        scenario.failAt = c.failAt;
        scenario.retries = 1;
        ExpectSame(scenario);
    }
}

}  // namespace
