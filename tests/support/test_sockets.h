#pragma once

// The socket calls of the tests' scripted peers, the same on Linux and Windows: descriptors are
// ints on both, buffers are passed as char, and Winsock is started before the first socket.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>

#include "platform/net.h"

namespace test_sockets {

// A TCP socket that child processes do not inherit; -1 when none.
inline int OpenTcp() {
#ifdef _WIN32
    if (!platform::StartNetworking())
        return -1;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline int Accept(int listener) {
#ifdef _WIN32
    const SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

inline void Close(int fd) {
#ifdef _WIN32
    closesocket(static_cast<SOCKET>(fd));
#else
    close(fd);
#endif
}

// Readable (or, for a listener, a connection waiting) within `ms`: > 0; 0 when not; < 0 error.
inline int PollIn(int fd, int ms) {
#ifdef _WIN32
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLIN, 0};
    return WSAPoll(&p, 1, ms);
#else
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms);
#endif
}

inline long Send(int fd, const void* data, size_t size) {
#ifdef _WIN32
    return send(static_cast<SOCKET>(fd), static_cast<const char*>(data), static_cast<int>(size), 0);
#else
    return send(fd, data, size, MSG_NOSIGNAL);
#endif
}

inline long Receive(int fd, void* buffer, size_t size) {
#ifdef _WIN32
    return recv(static_cast<SOCKET>(fd), static_cast<char*>(buffer), static_cast<int>(size), 0);
#else
    return recv(fd, buffer, size, 0);
#endif
}

inline void NoDelay(int fd) {
    const int on = 1;
#ifdef _WIN32
    setsockopt(static_cast<SOCKET>(fd), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&on), sizeof on);
#else
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#endif
}

}  // namespace test_sockets
