// Console stand-ins for tests: a pipe as redirected input, a pseudo-terminal as the terminal a
// person types at, and a child process for what ends a process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

// Redirected input: what is written comes out of ReadEnd().
class TestPipe {
public:
    TestPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        _read = fds[0];
        _write = fds[1];
    }
    ~TestPipe() {
        CloseWrite();
        if (_read >= 0) ::close(_read);
    }
    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;

    int ReadEnd() const { return _read; }
    int WriteEnd() const { return _write; }
    void Write(const std::string& bytes) const {
        if (::write(_write, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("pipe write failed");
        }
    }
    // The end of input.
    void CloseWrite() {
        if (_write >= 0) ::close(_write);
        _write = -1;
    }
    // What is there to read now, without waiting.
    std::string Available() const {
        std::string bytes;
        pollfd fd{_read, POLLIN, 0};
        char buffer[256];
        while (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0) {
            const ssize_t got = ::read(_read, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }

private:
    int _read = -1;
    int _write = -1;
};

// A terminal: the program reads the slave; the test types into and reads the screen from the
// master.
class PseudoTerminal {
public:
    PseudoTerminal() {
        if (::openpty(&_master, &_slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        ::fcntl(_master, F_SETFL, ::fcntl(_master, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal() {
        ::close(_slave);
        ::close(_master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int Slave() const { return _slave; }

    termios Settings() const {
        termios settings{};
        ::tcgetattr(_slave, &settings);
        return settings;
    }
    bool EchoOn() const { return (Settings().c_lflag & ECHO) != 0; }

    void Type(const std::string& keys) const {
        if (::write(_master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            throw std::runtime_error("typing failed");
        }
    }
    // What the terminal has shown (echoed) so far.
    std::string Screen() const {
        std::string shown;
        char buffer[256];
        for (ssize_t got; (got = ::read(_master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<size_t>(got));
        return shown;
    }

    // Waits until a reader on another thread or process has turned echo off (as a person waits
    // for the prompt before typing a password). Gives up after a generous limit.
    bool WaitForEchoOff() const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (EchoOn()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    int _master = -1;
    int _slave = -1;
};

// Starts `body` in a child process, which ends with exit code 99 if `body` returns.
inline pid_t StartChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        body();
        ::_exit(99);
    }
    return child;
}

// The child's wait status.
inline int WaitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return status;
}

inline int RunInChild(const std::function<void()>& body) { return WaitForChild(StartChild(body)); }
