// The network facts the transport asks of the system: whether a text is a literal IP address,
// and the process setting that keeps a write to a closed connection from ending the program.
#pragma once

#include <string>

namespace platform {

// True when the whole text is an IPv6 address in the system's textual form (no brackets, no
// zone suffix).
bool IsIPv6Literal(const std::string& text);
// True when the whole text is a dotted IPv4 address or an IPv6 address as above.
bool IsIPAddressLiteral(const std::string& text);

// A write to a connection the peer has closed reports an error instead of raising SIGPIPE,
// which would end the process. Process-wide; safe to call more than once.
void IgnoreBrokenPipeSignal();

}  // namespace platform
