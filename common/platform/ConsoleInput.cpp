#include "common/platform/ConsoleInput.h"

#include "common/platform/ConsoleControl.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace platform {

namespace {

std::atomic<int> g_inputOverride{-1};

constexpr int kFatalSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// What a signal that ends the process while echo is off needs to put the terminal back.
// Written before the handlers are installed, read only inside them.
int g_restoreFd = -1;
struct termios g_restoreSettings {};
struct sigaction g_previousActions[std::size(kFatalSignals)];
bool g_replaced[std::size(kFatalSignals)] = {};
std::atomic<bool> g_echoGuardTaken{false};

void RestoreTerminalAndDie(int signal) {
    ::tcsetattr(g_restoreFd, TCSANOW, &g_restoreSettings);
    // SA_RESETHAND has put the default handling back; the signal raised again ends the process
    // as soon as this handler returns.
    ::raise(signal);
}

}  // namespace

int ConsoleInputDescriptor() {
    const int fd = g_inputOverride.load();
    return fd >= 0 ? fd : STDIN_FILENO;
}

int SetConsoleInputForTesting(int fd) { return g_inputOverride.exchange(fd < 0 ? -1 : fd); }

ConsoleReadStatus ReadConsoleByte(int fd, char& byte) {
    // poll() would skip a negative descriptor and wait for ever.
    if (fd < 0) return ConsoleReadStatus::EndOfInput;
    for (;;) {
        const int wake = ConsoleInterruptDescriptor();
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const nfds_t count = wake >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return ConsoleReadStatus::EndOfInput;
        }
        if (count == 2 && (fds[1].revents & POLLIN) != 0) return ConsoleReadStatus::Interrupted;
        if ((fds[0].revents & POLLNVAL) != 0) return ConsoleReadStatus::EndOfInput;
        if (fds[0].revents == 0) continue;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1) return ConsoleReadStatus::Ok;
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return ConsoleReadStatus::EndOfInput;
    }
}

ConsoleReadStatus ReadConsoleLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        char byte = 0;
        const ConsoleReadStatus status = ReadConsoleByte(fd, byte);
        if (status == ConsoleReadStatus::Interrupted) {
            line.clear();
            return status;
        }
        if (status == ConsoleReadStatus::EndOfInput) {
            return line.empty() ? status : ConsoleReadStatus::Ok;
        }
        if (byte == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return ConsoleReadStatus::Ok;
        }
        line.push_back(byte);
    }
}

ConsoleEchoOff::ConsoleEchoOff(int fd) : _fd(fd) {
    if (!::isatty(fd) || ::tcgetattr(fd, &_saved) != 0) return;

    bool expected = false;
    _ownsSignals = g_echoGuardTaken.compare_exchange_strong(expected, true);
    if (_ownsSignals) {
        g_restoreFd = fd;
        g_restoreSettings = _saved;
        struct sigaction restore {};
        sigemptyset(&restore.sa_mask);
        restore.sa_flags = SA_RESETHAND;
        restore.sa_handler = &RestoreTerminalAndDie;
        for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
            g_replaced[i] = false;
            // Signals the program handles itself (or ignores) do not end it: leave them be.
            if (::sigaction(kFatalSignals[i], nullptr, &g_previousActions[i]) == 0 &&
                g_previousActions[i].sa_handler == SIG_DFL && (g_previousActions[i].sa_flags & SA_SIGINFO) == 0) {
                g_replaced[i] = ::sigaction(kFatalSignals[i], &restore, nullptr) == 0;
            }
        }
    }

    struct termios quiet = _saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    _active = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
    if (!_active) RestoreSignals();
}

ConsoleEchoOff::~ConsoleEchoOff() {
    if (_active) ::tcsetattr(_fd, TCSANOW, &_saved);
    RestoreSignals();
}

void ConsoleEchoOff::RestoreSignals() noexcept {
    if (!_ownsSignals) return;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        // A handler installed meanwhile stays.
        struct sigaction current {};
        if (g_replaced[i] && ::sigaction(kFatalSignals[i], nullptr, &current) == 0 &&
            current.sa_handler == &RestoreTerminalAndDie) {
            ::sigaction(kFatalSignals[i], &g_previousActions[i], nullptr);
        }
        g_replaced[i] = false;
    }
    _ownsSignals = false;
    g_echoGuardTaken.store(false);
}

}  // namespace platform
