#include "common/platform/Network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

namespace platform {

bool IsIPv6Literal(const std::string& text) {
    in6_addr address;
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool IsIPAddressLiteral(const std::string& text) {
    in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1 || IsIPv6Literal(text);
}

void IgnoreBrokenPipeSignal() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
