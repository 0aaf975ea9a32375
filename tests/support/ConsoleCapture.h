// Captures console output (the console writer's UTF-8 bytes) while it lives.
#pragma once

#include "common/platform/Console.h"

#include <sstream>
#include <string>

class ConsoleCapture {
public:
    ConsoleCapture() : _previous(SetConsoleOutputForTesting(&_output)) {}
    ~ConsoleCapture() { SetConsoleOutputForTesting(_previous); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string Text() const { return _output.str(); }

private:
    std::ostringstream _output;
    std::ostream* _previous;
};
