#include "common/utils/HintStream.h"

namespace {

constexpr int WideColumn = 140;
// 38 columns together; what follows it stands 38 columns further right than written.
constexpr std::wstring_view SeeHintOnTheRight = L"    ----- see hint on the right ----->";

void AppendBlanks(std::wstring& line, int count) {
    if (count > 0) line.append(static_cast<size_t>(count), L' ');
}

}  // namespace

HintStream& HintStream::NewLine(HintStream& stream) {
    stream._text << L"\n    ";
    stream._baseColumn = 4;
    return stream;
}

HintStream& HintStream::WriteMarker(const HintMarker& marker) {
    const int target = _baseColumn + marker.column;
    const int hintWidth = static_cast<int>(marker.hint.size());
    int left = target - hintWidth - (marker.hint.empty() ? 0 : 6);
    const int inner = marker.length > 1 ? static_cast<int>(marker.length) - 2 : -1;

    std::wstring line;
    line.push_back(L'\n');
    if (left >= 4) {
        // Hint on the left; the caret after it marks the first character.
        if (left > WideColumn) {
            line.append(SeeHintOnTheRight);
            left -= static_cast<int>(SeeHintOnTheRight.size());
        }
        AppendBlanks(line, left);
        line.append(marker.hint);
        line.append(marker.hint.empty() ? L"^" : L" -----^");
        if (inner >= 0) {
            line.append(static_cast<size_t>(inner), L'-');
            line.push_back(L'^');
        }
    } else {
        // Hint on the right; the caret before it marks the last character.
        int column = target;
        if (column > WideColumn) {
            line.append(SeeHintOnTheRight);
            column -= static_cast<int>(SeeHintOnTheRight.size());
        }
        AppendBlanks(line, column);
        if (inner >= 0) {
            line.push_back(L'^');
            line.append(static_cast<size_t>(inner), L'-');
        }
        line.append(L"^----- ");
        line.append(marker.hint);
    }
    _text << line;
    return *this;
}

std::wostream& operator<<(std::wostream& out, const HintStream& stream) { return out << stream.Text(); }
