// Runs the built orvane-importer program as a person would: its own process with a command
// line, a working folder, HOME and XDG_DATA_HOME of the test's own, the local time zone UTC,
// standard input from nowhere, a pipe or a terminal, and its console output (standard output
// and error together) collected while it runs, so that a test can wait for a prompt, answer it
// or send a signal.
//
//     ImporterProcess run({"--source", bundle, "--server", "127.0.0.1", "--port", port, "--no_ssl"}, home);
//     ASSERT_TRUE(run.WaitForOutput("Extracting log entries"));
//     run.Signal(SIGINT);
//     const ProgramResult result = run.Wait();
//     EXPECT_EQ(result.exitCode, 3);
//
// Every wait has a generous bound; a program still running when the test ends is killed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef ORVA_IMPORTER_PROGRAM
#error "ORVA_IMPORTER_PROGRAM must name the built orvane-importer program"
#endif

extern char** environ;

struct ProgramResult {
    int exitCode = -1;  // -1 when a signal ended the program
    int signal = 0;     // the signal that ended it, 0 when it exited
    bool timedOut = false;
    std::string output;
};

// Where the program's data goes: HOME and XDG_DATA_HOME, and the folders under them.
struct ProgramHome {
    boost::filesystem::path home;        // HOME
    boost::filesystem::path dataHome;    // XDG_DATA_HOME; empty: unset
    boost::filesystem::path workFolder;  // the working folder; empty: home

    boost::filesystem::path DataFolder() const {
        return (dataHome.empty() ? home / ".local/share" : dataHome) / "Tenvar" / "Orvane Importer";
    }
};

class ImporterProcess {
public:
    static constexpr auto kWait = std::chrono::seconds(60);

    // `stdinFd`: the descriptor the program reads as standard input (a pipe's read end, a
    // terminal), or -1 for /dev/null. `unset` names environment variables to remove. Another
    // program of the build may be run the same way.
    ImporterProcess(const std::vector<std::string>& arguments, const ProgramHome& where, int stdinFd = -1,
                    const std::vector<std::string>& unset = {}, const char* program = ORVA_IMPORTER_PROGRAM) {
        std::vector<std::string> environment;
        auto removed = [&](const std::string& name) {
            return std::find(unset.begin(), unset.end(), name) != unset.end();
        };
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name != "HOME" && name != "XDG_DATA_HOME" && name != "TZ" && !removed(name)) {
                environment.push_back(text);
            }
        }
        environment.push_back("TZ=UTC");
        if (!where.home.empty() && !removed("HOME")) environment.push_back("HOME=" + where.home.native());
        if (!where.dataHome.empty() && !removed("XDG_DATA_HOME")) {
            environment.push_back("XDG_DATA_HOME=" + where.dataHome.native());
        }

        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argvPointers;
        for (std::string& argument : argv) argvPointers.push_back(argument.data());
        argvPointers.push_back(nullptr);
        std::vector<char*> envPointers;
        for (std::string& entry : environment) envPointers.push_back(entry.data());
        envPointers.push_back(nullptr);
        const std::string folder = (where.workFolder.empty() ? where.home : where.workFolder).native();

        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        _pid = ::fork();
        if (_pid < 0) throw std::runtime_error("fork failed");
        if (_pid == 0) {
            // Only async-signal-safe calls until exec: the test process has threads.
            ::dup2(stdinFd >= 0 ? stdinFd : devNull, 0);
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
            ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
            ::_exit(127);
        }
        ::close(devNull);
        ::close(output[1]);
        _outputFd = output[0];
        _reader = std::thread([this] { ReadOutput(); });
    }

    ~ImporterProcess() {
        if (!_result) {
            ::kill(_pid, SIGKILL);
            Reap();
        }
        if (_reader.joinable()) _reader.join();
        ::close(_outputFd);
    }
    ImporterProcess(const ImporterProcess&) = delete;
    ImporterProcess& operator=(const ImporterProcess&) = delete;

    // Waits until the output holds `text`; false when the program ended or the bound passed first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _output.find(text) != std::string::npos || _closed; }) &&
               _output.find(text) != std::string::npos;
    }

    std::string Output() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _output;
    }

    void Signal(int signal) const { ::kill(_pid, signal); }

    // Waits for the program to end (killing it after the bound) and for all its output.
    ProgramResult Wait(std::chrono::milliseconds timeout = kWait) {
        if (_result) return *_result;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        ProgramResult result;
        int status = 0;
        while (::waitpid(_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                result.timedOut = true;
                ::kill(_pid, SIGKILL);
                ::waitpid(_pid, &status, 0);
                break;
            }
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        if (_reader.joinable()) _reader.join();
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.output = Output();
        _result = result;
        return result;
    }

private:
    void ReadOutput() {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(_outputFd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(_mutex);
            if (got <= 0) {
                _closed = true;
                _changed.notify_all();
                return;
            }
            _output.append(buffer, static_cast<size_t>(got));
            _changed.notify_all();
        }
    }

    void Reap() {
        int status = 0;
        while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    pid_t _pid = -1;
    int _outputFd = -1;
    std::thread _reader;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::string _output;
    bool _closed = false;
    std::optional<ProgramResult> _result;
};

// Runs the program to its end with standard input from nowhere.
inline ProgramResult RunImporter(const std::vector<std::string>& arguments, const ProgramHome& where,
                                 const std::vector<std::string>& unset = {}) {
    ImporterProcess process(arguments, where, -1, unset);
    return process.Wait();
}
