#include "common/platform/Console.h"

#include <boost/locale/encoding_utf.hpp>

#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>

namespace {

// Plain globals with constant initialisation: usable from static destructors that still log.
std::mutex g_consoleMutex;
std::ostream* g_testOutput = nullptr;

void WriteBytes(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    if (g_testOutput != nullptr) {
        g_testOutput->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        g_testOutput->flush();
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

// Invalid code points (lone surrogates, values above U+10FFFF) are skipped.
std::string ToUtf8(std::wstring_view text) {
    return boost::locale::conv::utf_to_utf<char>(text.data(), text.data() + text.size());
}

}  // namespace

void ConsoleWrite(std::wstring_view text) { WriteBytes(ToUtf8(text)); }

void ConsoleWrite(std::string_view utf8) { WriteBytes(utf8); }

void ConsoleWriteLine(std::wstring_view text) {
    std::string bytes = ToUtf8(text);
    bytes.push_back('\n');
    WriteBytes(bytes);
}

void ConsoleWriteLine(std::string_view utf8) {
    std::string bytes;
    bytes.reserve(utf8.size() + 1);
    bytes.append(utf8).push_back('\n');
    WriteBytes(bytes);
}

std::ostream* SetConsoleOutputForTesting(std::ostream* out) {
    std::lock_guard<std::mutex> lock(g_consoleMutex);
    std::ostream* previous = g_testOutput;
    g_testOutput = out;
    return previous;
}
