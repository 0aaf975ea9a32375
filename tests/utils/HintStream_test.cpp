#include "common/utils/HintStream.h"

#include "common/utils/Logger.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// The marker line alone: what follows the last line break.
std::wstring MarkerLine(const HintStream& stream) {
    const std::wstring text = stream.Text();
    return text.substr(text.rfind(L'\n') + 1);
}

TEST(HintStreamTest, MarkerLinesPutTheCaretsUnderTheMarkedCharacters) {
    struct Case {
        const char* name;
        bool newLine;  // after HintStream::NewLine the line starts at column 4, else at 67
        int column;
        unsigned length;
        std::wstring hint;
        std::wstring expected;
    };
    const Case cases[] = {
        {"hint on the left", true, 10, 0, L"bad", L"     bad -----^"},
        {"span, hint on the right", true, 2, 5, L"x", L"      ^---^----- x"},
        {"far right, no hint", true, 200, 0, L"",
         L"    ----- see hint on the right ----->" + std::wstring(166, L' ') + L"^"},
        {"span, hint on the left", false, 20, 4, L"h", std::wstring(80, L' ') + L"h -----^--^"},
        {"length 1 is one caret", true, 0, 1, L"", L"    ^"},
        {"far right, hint on the left", false, 200, 0, L"long",
         L"    ----- see hint on the right ----->" + std::wstring(219, L' ') + L"long -----^"},
        {"at the very start", true, -4, 0, L"", L"^----- "},
    };
    for (const auto& c : cases) {
        HintStream stream;
        stream << "message";
        if (c.newLine) stream << HintStream::NewLine << "shown text";
        HintMarker marker(c.column, c.hint);
        marker.length = c.length;
        stream.WriteMarker(marker);
        EXPECT_EQ(MarkerLine(stream), c.expected) << c.name;
    }
}

TEST(HintStreamTest, ComposesMessageShownLineAndMarkerIntoOneRecord) {
    LogCapture log;
    HintStream stream;
    stream << "Unexpected character " << 'x' << " at " << 3 << HintStream::NewLine << "ab\xC3\xA9x";
    EXPECT_EQ(stream.BaseColumn(), 4);
    stream.WriteMarker(HintMarker(3, L"here"));
    LOG_WARNING << stream;

    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Messages()[0],
              "Unexpected character x at 3\n    ab\xC3\xA9x\n"
              "       ^----- here");  // the caret under the x, at column 4 + 3
}

}  // namespace
