// Console control events and the way out of the process. The terminal's interrupt, quit and
// hang-up signals and the system's termination request arrive here as the console control
// events the importer handles (Ctrl-C, Ctrl-Break, console closed, shut-down), all through one
// handler that the program installs. An event the handler takes also wakes every console read
// that is waiting (ConsoleInput.h), now and later, so that no thread stays blocked on a prompt
// once the run is being stopped.
//
// Contract: the handler runs in signal context, on whichever thread the signal lands. It may
// only touch lock-free atomics; it must not log, allocate or take locks.
//
//     bool OnControl(uint32_t event) { g_flag.exchange(1); return true; }
//     if (!platform::SetConsoleControlHandler(&OnControl)) { ... default handling stays ... }
#pragma once

#include <cstdint>

namespace platform {

// Event codes handed to the handler (SIGINT, SIGQUIT, SIGHUP, SIGTERM). Log-off (5) has no
// signal of its own here.
enum ConsoleControlEvent : std::uint32_t {
    kCtrlCEvent = 0,
    kCtrlBreakEvent = 1,
    kCloseEvent = 2,
    kLogoffEvent = 5,
    kShutdownEvent = 6,
};

// True when the handler took the event; false leaves it to the default handling, which for
// these signals ends the process.
using ConsoleControlHandler = bool (*)(std::uint32_t event);

// Routes the four signals to `handler` (null: back to the default handling). False when the
// system refuses a signal handler (errno tells why); the signals then keep their previous
// handling.
bool SetConsoleControlHandler(ConsoleControlHandler handler);

// A descriptor that becomes readable once the handler has taken an event and stays readable
// for the rest of the process; -1 while no handler was ever installed.
int ConsoleInterruptDescriptor();

// Forgets events taken so far, so that console reads wait again. For tests.
void ResetConsoleInterruptForTesting();

// Ends the process at once with `code`: standard output and error are flushed, but neither
// exit handlers nor destructors of static objects run (other threads may still use them).
[[noreturn]] void ExitProcessNow(int code);

}  // namespace platform
