// The failure of one HTTP request: the message, libcurl's result code where there is one (0
// otherwise), and whether the transport failed (1: time-out, libcurl error, refused connection,
// bad set-up) or the operation was aborted on purpose (0). Copyable; catch by reference.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class CurlException : public std::runtime_error {
public:
    CurlException(const std::string& message, int32_t code, int32_t transport)
        : std::runtime_error(message), _code(code), _transport(transport) {}

    int32_t GetCode() const noexcept { return _code; }
    int32_t IsTransport() const noexcept { return _transport; }

private:
    int32_t _code;
    int32_t _transport;
};
