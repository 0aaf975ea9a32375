#include "common/platform/ConsoleControl.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <mutex>

namespace platform {

namespace {

constexpr int kControlSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

std::atomic<ConsoleControlHandler> g_handler{nullptr};
// The self-pipe that wakes waiting console reads; created once and kept for the process.
std::atomic<int> g_wakeRead{-1};
std::atomic<int> g_wakeWrite{-1};
std::mutex g_installMutex;

static_assert(std::atomic<ConsoleControlHandler>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::uint32_t EventOf(int signal) {
    switch (signal) {
    case SIGINT:
        return kCtrlCEvent;
    case SIGQUIT:
        return kCtrlBreakEvent;
    case SIGHUP:
        return kCloseEvent;
    default:
        return kShutdownEvent;
    }
}

void OnControlSignal(int signal) {
    const int savedErrno = errno;
    const ConsoleControlHandler handler = g_handler.load();
    if (handler != nullptr && handler(EventOf(signal))) {
        const int wake = g_wakeWrite.load();
        if (wake >= 0) {
            const char byte = 1;
            // A full pipe is already readable: nothing is lost when this write fails.
            [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
        }
    } else {
        // Declined: the default handling, which ends the process with this signal.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    errno = savedErrno;
}

bool EnsureWakePipe() {
    if (g_wakeRead.load() >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    g_wakeRead.store(fds[0]);
    g_wakeWrite.store(fds[1]);
    return true;
}

}  // namespace

bool SetConsoleControlHandler(ConsoleControlHandler handler) {
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (handler != nullptr && !EnsureWakePipe()) return false;

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = handler != nullptr ? &OnControlSignal : SIG_DFL;

    // Set before the signals point here, so that none finds the old handler.
    const ConsoleControlHandler previousHandler = g_handler.exchange(handler);
    struct sigaction previous[std::size(kControlSignals)];
    for (size_t i = 0; i < std::size(kControlSignals); ++i) {
        if (::sigaction(kControlSignals[i], &action, &previous[i]) != 0) {
            const int error = errno;
            while (i-- > 0) ::sigaction(kControlSignals[i], &previous[i], nullptr);
            g_handler.store(previousHandler);
            errno = error;
            return false;
        }
    }
    return true;
}

int ConsoleInterruptDescriptor() { return g_wakeRead.load(); }

void ResetConsoleInterruptForTesting() {
    const int fd = g_wakeRead.load();
    if (fd < 0) return;
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

void ExitProcessNow(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace platform
