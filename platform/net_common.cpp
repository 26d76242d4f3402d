/*
 * Combines the per-system timeout setters and formats addresses for messages.
 * SetReceiveTimeoutUntil turns a deadline into a millisecond timeout.
 */
#include "platform/net.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cerrno>

// The socket helpers that read the same on both systems, over each system's own calls in
// net.cpp and win/net.cpp.
namespace platform {

bool SetSocketTimeouts(int fd, uint32_t milliseconds) {
    // The send timeout is tried even when the receive one failed; the result is true only if both
    // succeeded.
    const bool receive = SetReceiveTimeout(fd, milliseconds);
    return SetSendTimeout(fd, milliseconds) && receive;
}

bool SetReceiveTimeoutUntil(int fd, std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    SetReceiveTimeout(fd, static_cast<uint32_t>(left.count()));
    return true;
}

bool IsTimeoutError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT;
}

sockaddr_in MakeAddress(in_addr address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = address;
    return sa;
}

std::string AddressText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string EndpointText(const sockaddr_in& endpoint) {
    return AddressText(endpoint.sin_addr) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

}  // namespace platform
