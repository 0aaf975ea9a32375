// Small helpers the tests share for reading streams and catching errors.
#pragma once

#include <exception>
#include <functional>
#include <istream>
#include <string>
#include <vector>

// Reads a wide stream to its end, `chunk` characters at a time (small chunks exercise the
// stream's buffer edges). An exception of the stream passes through.
inline std::wstring ReadWideStream(std::wistream& stream, size_t chunk = 4096) {
    std::wstring text;
    std::vector<wchar_t> buffer(chunk);
    for (;;) {
        stream.read(buffer.data(), static_cast<std::streamsize>(chunk));
        text.append(buffer.data(), static_cast<size_t>(stream.gcount()));
        if (!stream) break;
    }
    return text;
}

// The message of the exception that `action` throws, or "no error".
inline std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}
