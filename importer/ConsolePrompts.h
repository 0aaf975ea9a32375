// The importer's console services: a line typed without echo (the user-name and password
// prompts), a yes-or-no answer, the certificate-acceptance question and the password re-entry
// question that the transport asks from its control thread, and the console control handler
// with the process-wide interrupt flag that ends a run.
//
// Contract:
// - Input is read from platform::ConsoleInputDescriptor() (standard input), output goes
//   through the console writer; nothing here logs.
// - No prompt waits forever: the end of input answers "no" (an empty line for the line
//   reads), and so does a console control event, which also wakes a question that is already
//   waiting, so an interrupt stops the run even while the transport waits for an answer. The
//   password re-entry question answers an interrupt with no password at all, never with an
//   empty one, so that its caller sends no login for it.
// - A terminal's echo is always restored, also when an interrupt ends a prompt or the process.
// - AskAcceptCertificate ends the process with exit code 0 when the user refuses the
//   certificate and then asks to terminate: the log is flushed and closed first, and nothing
//   else runs (static objects are not destroyed under threads that may still use them).
//
// Usage, from the entry point:
//     if (!platform::SetConsoleControlHandler(&ConsoleCtrlHandler))
//         LOG_ERROR << "Could not set control handler. Default signal handlers will be used.";
//     acceptCertificate = &AskAcceptCertificate<CertX509>;   // the transport's callback
//     passwordAgain = &AskPasswordAgain;                      // when --password is not given
//     while (!importer.IsFinished() && g_interrupted.load() == 0) ...
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// 0 at start; set to 1 by ConsoleCtrlHandler and never cleared. Read by the run loop.
extern std::atomic<std::uint8_t> g_interrupted;

// Reads one line (without its line end) with the terminal's echo off. False, with `line`
// empty, when the input has ended or an interrupt came before a line.
bool ReadLineNoEcho(std::wstring& line);

// Reads characters, skipping all others, until a y or n in either case: true for y. The end
// of input and an interrupt count as n.
bool ReadYesNo();

// The certificate question with the certificate's printed text (UTF-8) and the reason for the
// question (UTF-8). True when the user accepts; may end the process (see above).
bool AskAcceptCertificateText(const std::string& certificateText, const std::string& reason);

// The certificate-acceptance callback: shows the certificate's text without the key and
// signature dumps.
template <class Certificate>
bool AskAcceptCertificate(const Certificate& certificate, const std::string& reason) {
    return AskAcceptCertificateText(certificate.ToText(false), reason);
}

// The password re-entry function: the password typed again (UTF-8), quotes kept; empty when the
// input has ended. No value once the run is interrupted (g_interrupted), also when a line was
// read before the interrupt came: the caller must then send nothing more.
std::optional<std::string> AskPasswordAgain();

// The console control handler (platform::SetConsoleControlHandler): Ctrl-C, Ctrl-Break, a
// closed console, log-off and shut-down set g_interrupted and are handled; other events are
// left to the next handler. Safe in signal context.
bool ConsoleCtrlHandler(std::uint32_t controlEvent);
