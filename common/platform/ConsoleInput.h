// Console input: single bytes and whole lines read straight from a descriptor (standard input
// unless a test chooses another), and typing without echo at a terminal.
//
// Contract: reads take bytes one at a time, so a line read leaves the rest of a redirected
// file for the next prompt. A read waits until a byte arrives, the input ends (end of file, a
// closed terminal or descriptor, a read error) or a console control event was taken
// (ConsoleControl.h): it never waits on a closed input, and never again once the run is being
// interrupted. Nothing here logs.
//
//     platform::ConsoleEchoOff echoOff(fd);     // no effect unless fd is a terminal
//     std::string line;
//     if (platform::ReadConsoleLine(fd, line) == platform::ConsoleReadStatus::Ok) ...
#pragma once

#include <termios.h>

#include <string>

namespace platform {

enum class ConsoleReadStatus {
    Ok,
    EndOfInput,   // nothing more will come
    Interrupted,  // a console control event was taken
};

// The descriptor console input is read from: standard input, or what a test set.
int ConsoleInputDescriptor();
// Reads console input from `fd` instead (-1: back to standard input); returns the previous
// setting. For tests.
int SetConsoleInputForTesting(int fd);

ConsoleReadStatus ReadConsoleByte(int fd, char& byte);

// One line without its line feed; a carriage return right before the line feed is dropped, as
// text-mode input does. A last line without a line feed counts as a line; end of input with
// nothing read gives EndOfInput. `line` is empty unless the result is Ok.
ConsoleReadStatus ReadConsoleLine(int fd, std::string& line);

// While it lives, what is typed at the terminal `fd` is not echoed (nor its line ends); the
// saved settings come back when it is destroyed. Until then the terminal is also restored when
// an interrupt, quit, hang-up or termination signal with default handling ends the process.
// Descriptors that are not terminals are left alone. One at a time per process.
class ConsoleEchoOff {
public:
    explicit ConsoleEchoOff(int fd);
    ~ConsoleEchoOff();
    ConsoleEchoOff(const ConsoleEchoOff&) = delete;
    ConsoleEchoOff& operator=(const ConsoleEchoOff&) = delete;

    // Whether echo was turned off (fd is a terminal and accepted the change).
    bool IsActive() const noexcept { return _active; }

private:
    void RestoreSignals() noexcept;

    int _fd;
    bool _active = false;
    bool _ownsSignals = false;
    struct termios _saved {};
};

}  // namespace platform
