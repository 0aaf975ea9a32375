// The one writer of console text: every line the program prints goes through here, as UTF-8 on
// standard output, so wide and narrow output never meet on one stream.
#pragma once

#include <iosfwd>
#include <string_view>

// Writes the text as it is. Wide text is converted to UTF-8; narrow text must already be UTF-8.
void ConsoleWrite(std::wstring_view text);
void ConsoleWrite(std::string_view utf8);

// Writes the text and a line end in one piece: lines from several threads never interleave.
void ConsoleWriteLine(std::wstring_view text);
void ConsoleWriteLine(std::string_view utf8);

// Sends console output to `out` instead of standard output (nullptr: back to standard output).
// Returns the previous target. For tests.
std::ostream* SetConsoleOutputForTesting(std::ostream* out);
