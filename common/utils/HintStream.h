// Caret markers that diagnostics draw under an offending line of text: the text of a message,
// with marker lines whose carets line up with the marked characters in the log file.
#pragma once

#include "common/utils/LogTextInsert.h"

#include <sstream>
#include <string>
#include <utility>

// One caret marker under a shown line of text.
struct HintMarker {
    HintMarker(int column, std::wstring hint) : column(column), hint(std::move(hint)) {}

    int column;               // 0-based column of the first marked character in the shown text
    unsigned int length = 0;  // number of marked characters; 0 or 1 draws a single caret
    std::wstring hint;        // written beside the caret; may be empty
};

class HintStream {
public:
    // Width of a log record's header including the location prefix: where a message's first
    // line begins in the file.
    static constexpr int HeaderWidth = 67;

    template <class T>
    HintStream& operator<<(const T& value) {
        Logger::InsertText(_text, value);
        return *this;
    }
    HintStream& operator<<(HintStream& (*manipulator)(HintStream&)) { return manipulator(*this); }

    // Starts a new, indented line: "\n" and four blanks.
    static HintStream& NewLine(HintStream& stream);

    // Ends the current line and writes one marker line under it (without a line end).
    HintStream& WriteMarker(const HintMarker& marker);

    std::wstring Text() const { return _text.str(); }
    // Column in the log file at which the current line begins.
    int BaseColumn() const { return _baseColumn; }

private:
    std::wostringstream _text;
    int _baseColumn = HeaderWidth;
};

// Appends all text written so far.
std::wostream& operator<<(std::wostream& out, const HintStream& stream);
