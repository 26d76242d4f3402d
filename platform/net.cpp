#include "platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool ResolveIPv4(const std::string& host, in_addr* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

namespace {
bool SetTimeout(int fd, int option, uint32_t milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}
}  // namespace

bool SetReceiveTimeout(int fd, uint32_t milliseconds) {
    return SetTimeout(fd, SO_RCVTIMEO, milliseconds);
}

bool SetSendTimeout(int fd, uint32_t milliseconds) {
    return SetTimeout(fd, SO_SNDTIMEO, milliseconds);
}

bool SetSocketTimeouts(int fd, uint32_t milliseconds) {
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

void CloseSocket(int fd) {
    if (fd < 0)
        return;
    int saved = errno;
    close(fd);
    errno = saved;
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
