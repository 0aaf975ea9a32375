// Log files and event markers come from outside: any text with any marker must give entries that
// are pieces of the text in order and within the length limit, or an error; never a crash, a
// hang or a lost error of the stream.
#include "common/core/LogExtractor.h"

#include "common/flatlog/FLogConfig.h"
#include "common/utils/StringConv.h"
#include "tests/support/FuzzWatchdog.h"
#include "tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <istream>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Markers as a manifest might hold them, harmless and pathological: empty matches, anchors,
// look-arounds, markers matching the whole text, and backtracking bombs that the regular
// expression library gives up on. The time a bomb takes to be given up grows with the text, so
// bombs get short texts.
struct Marker {
    const wchar_t* text;
    bool bomb;
};

const Marker kMarkers[] = {
    {L"^", false},
    {L"", false},
    {L"(?=.)", false},
    {L"a*", false},
    {L"$", false},
    {L"\\b", false},
    {L"^$", false},
    {L"(a|aa)*b", true},
    {L"(a*)*b", true},
    {L"(.*)*b", true},
    {L"(x+x+)+y", true},
    {L"(.*a){12}", true},
    {L"^\\d{4}-\\d{2}-\\d{2}", false},
    {L"ERROR|WARN", false},
    {L"\\n", false},
    {L"[\\s\\S]*", false},
    {L"[^\\n]{100,}", false},
    {L".{0,40000}", false},
    {L"\\z", false},
    {L"\\A", false},
    {L"(?<=\\n)", false},
    {L"(?!)", false},
    {L"\\x{FEFF}", false},
    {L"\\x{1F600}", false},
    {L"\\x{0}", false},
    {L"[[:cntrl:]]+", false},
    {L"(?i)error", false},
};

// Characters the text is made of, beside plain words and line ends.
const wchar_t kOdd[] = {L'\0',
                        L'\t',
                        L'\r',
                        0x01,
                        0x1B,
                        0x7F,
                        0x85,
                        0xA0,
                        0x2028,
                        0x3000,
                        0xFEFF,
                        0xFFFD,
                        static_cast<wchar_t>(0x1F600),
                        static_cast<wchar_t>(0x10FFFF),
                        0xD800,
                        L'a',
                        L'b',
                        L' '};

std::wstring RandomText(std::mt19937& rng, bool small) {
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::wstring text;
    if (below(4) == 0) text += static_cast<wchar_t>(0xFEFF);
    const size_t pieces = below(small ? 8 : 60);
    for (size_t i = 0; i < pieces; ++i) {
        switch (below(8)) {
        case 0:
            text += L"2024-05-06 10:11:12 ERROR something failed\n";
            break;
        case 1:
            text += L"  continuation of the entry\t\r\n";
            break;
        case 2:
            text += L"\n\n \n";
            break;
        case 3: {
            // A long line without a line end.
            const wchar_t fill = below(2) ? L'a' : static_cast<wchar_t>(0x1F600);
            text.append(small ? 200 + below(1000) : 1000 + below(40000), fill);
            break;
        }
        case 4: {
            const size_t count = 1 + below(200);
            for (size_t k = 0; k < count; ++k) text += kOdd[below(std::size(kOdd))];
            break;
        }
        case 5: {
            const size_t count = 1 + below(100);
            for (size_t k = 0; k < count; ++k) text += static_cast<wchar_t>(1 + below(0x10FFFF));
            break;
        }
        case 6:
            text += L"WARN w\n";
            break;
        default: {
            const size_t count = 1 + below(300);
            for (size_t k = 0; k < count; ++k) text += static_cast<wchar_t>(L'a' + below(26));
            text += L' ';
            break;
        }
        }
    }
    return text;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\0' || c == 0x7F; }

TEST(LogExtractorFuzzTest, AnyTextWithAnyMarkerGivesPiecesOfTheTextOrAnError) {
    fuzzsupport::Watchdog watchdog;
    int errors = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const Marker& pick = kMarkers[rng() % std::size(kMarkers)];
        const std::wstring marker = pick.text;
        const std::wstring text = RandomText(rng, pick.bomb);
        const size_t failAt = rng() % 4 == 0 ? rng() % (text.size() + 1) : std::wstring::npos;
        const size_t dryAt = rng() % 4 == 0 ? rng() % (text.size() + 1) : std::wstring::npos;
        const int retries = static_cast<int>(rng() % 2);
        const std::string label = "seed " + std::to_string(seed) + ": marker \"" + wstring_to_utf8(marker) + "\", " +
                                  std::to_string(text.size()) + " characters, failing at " +
                                  (failAt == std::wstring::npos ? "none" : std::to_string(failAt)) + ", dry at " +
                                  (dryAt == std::wstring::npos ? "none" : std::to_string(dryAt)) + ", " +
                                  std::to_string(retries) + " retries";
        SCOPED_TRACE(label);
        watchdog.Begin(label);

        std::vector<std::wstring> entries;
        LogExtractor extractor(marker, [&](LogExtractor::EntryList& list) {
            for (std::wstring& entry : list) entries.push_back(std::move(entry));
        });
        extractor.SetRetryCount(retries);
        extractor.SetPause([](std::chrono::milliseconds) {});
        PieceStreamBuffer<wchar_t> buffer(text, seed, 5000, failAt, dryAt);
        std::wistream stream(&buffer);
        stream.exceptions(std::ios_base::badbit);
        // With a charset's converter, leaving by an error re-encodes the unconsumed text to move
        // the stream back; odd characters may not encode at all.
        const int charset = static_cast<int>(seed % 3);
        if (charset != 0) stream.imbue(*CreateCharsetLocale(charset == 1 ? L"UTF-8" : L"UTF-16LE"));
        bool threw = false;
        try {
            extractor.Extract(stream);
        } catch (const std::exception&) {
            threw = true;
            ++errors;
        } catch (...) {
            FAIL() << "an exception that is not a std::exception";
        }
        // A failure of the stream is never swallowed. (A read that found nothing before it may
        // end the text there, so that the failure is never met.)
        if (failAt <= text.size() && dryAt >= failAt) {
            EXPECT_TRUE(threw);
        }

        size_t from = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::wstring& entry = entries[i];
            ASSERT_FALSE(entry.empty()) << "entry " << i;
            ASSERT_LE(Utf16Length(entry), LogExtractor::kMaxEntryUnits) << "entry " << i;
            // Trimmed, then cut: only an entry cut at the limit may end in a blank.
            ASSERT_FALSE(IsBlank(entry.front())) << "entry " << i << " is not trimmed";
            if (Utf16Length(entry) + 1 < LogExtractor::kMaxEntryUnits) {
                ASSERT_FALSE(IsBlank(entry.back())) << "entry " << i << " is not trimmed";
            }
            const size_t at = text.find(entry, from);
            ASSERT_NE(at, std::wstring::npos) << "entry " << i << " is not a piece of the text after entry " << i - 1;
            from = at + entry.size();
        }
    }
    // Some texts must have met the failing stream or a marker too complex to match.
    EXPECT_GT(errors, 0);
}

}  // namespace
