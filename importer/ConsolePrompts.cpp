#include "importer/ConsolePrompts.h"

#include "common/platform/Console.h"
#include "common/platform/ConsoleControl.h"
#include "common/platform/ConsoleInput.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

std::atomic<std::uint8_t> g_interrupted{0};

// The handler sets the flag from signal context.
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

namespace {

platform::ConsoleReadStatus ReadLine(std::wstring& line) {
    const int fd = platform::ConsoleInputDescriptor();
    std::string utf8;
    platform::ConsoleReadStatus status;
    {
        platform::ConsoleEchoOff echoOff(fd);
        status = platform::ReadConsoleLine(fd, utf8);
    }
    line = utf8_to_wstring(utf8);
    return status;
}

}  // namespace

bool ReadLineNoEcho(std::wstring& line) { return ReadLine(line) == platform::ConsoleReadStatus::Ok; }

bool ReadYesNo() {
    const int fd = platform::ConsoleInputDescriptor();
    char byte = 0;
    while (platform::ReadConsoleByte(fd, byte) == platform::ConsoleReadStatus::Ok) {
        if (byte == 'y' || byte == 'Y') return true;
        if (byte == 'n' || byte == 'N') return false;
    }
    return false;
}

bool AskAcceptCertificateText(const std::string& certificateText, const std::string& reason) {
    ConsoleWriteLine(L"");
    ConsoleWriteLine(L"Warning: " + utf8_to_wstring(reason));
    ConsoleWrite(L"The following certificate was received:\n\n");
    ConsoleWrite(utf8_to_wstring(certificateText));
    ConsoleWrite(L"Accept the certificate ? [Y/N]:");
    if (ReadYesNo()) return true;

    ConsoleWrite(L"Terminate program ? [Y/N]:");
    if (ReadYesNo()) {
        Logger::Shutdown();
        platform::ExitProcessNow(0);
    }
    return false;
}

std::optional<std::string> AskPasswordAgain() {
    ConsoleWrite(L"Re-enter password for the connection:");
    std::wstring password;
    const platform::ConsoleReadStatus status = ReadLine(password);
    ConsoleWriteLine(L"");
    // Each answer sends a login that may count against the account's lockout: once the user has
    // interrupted, even a line typed just before must not be sent.
    if (status == platform::ConsoleReadStatus::Interrupted || g_interrupted.load() != 0) return std::nullopt;
    return wstring_to_utf8(password);
}

bool ConsoleCtrlHandler(std::uint32_t controlEvent) {
    switch (controlEvent) {
    case platform::kCtrlCEvent:
    case platform::kCtrlBreakEvent:
    case platform::kCloseEvent:
    case platform::kLogoffEvent:
    case platform::kShutdownEvent:
        g_interrupted.exchange(1);
        return true;
    default:
        return false;
    }
}
