#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/win/winsock_errors.h"

namespace platform {
namespace {

SOCKET AsSocket(int fd) {
    return static_cast<SOCKET>(fd);
}

// Winsock counts in int.
int ClampedSize(size_t size) {
    return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

// A socket that child processes do not inherit (SOCK_CLOEXEC's counterpart). It must be made
// for overlapped use, as socket() makes it: on a socket that WSASocket made without
// WSA_FLAG_OVERLAPPED, SO_RCVTIMEO and SO_SNDTIMEO never take effect.
int OpenSocket(int type, int protocol) {
    if (!StartNetworking()) {
        errno = ENETDOWN;
        return -1;
    }
    const SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        win::SetErrnoFromWinsock();
        return -1;
    }
    if (s > static_cast<SOCKET>(INT_MAX)) {
        closesocket(s);
        errno = EMFILE;
        return -1;
    }
    return static_cast<int>(s);
}

bool SetTimeout(int fd, int option, uint32_t milliseconds) {
    // Winsock takes the time-out as a DWORD of milliseconds, not as a timeval.
    const DWORD value = milliseconds;
    if (setsockopt(AsSocket(fd), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                   sizeof value) == 0) {
        return true;
    }
    win::SetErrnoFromWinsock();
    return false;
}

// Waits until `fd` is readable or `wait` ms have passed: 1 readable, 0 time up, -1 error.
int WaitReadable(int fd, int wait) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(fd), &readable);
    timeval tv{};
    tv.tv_sec = wait / 1000;
    tv.tv_usec = (wait % 1000) * 1000;
    const int ready = select(0, &readable, nullptr, nullptr, &tv);
    if (ready == SOCKET_ERROR)
        win::SetErrnoFromWinsock();
    return ready == SOCKET_ERROR ? -1 : ready;
}

}  // namespace

bool StartNetworking() {
    static const bool started = [] {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return false;
        if (data.wVersion != MAKEWORD(2, 2)) {
            WSACleanup();
            return false;
        }
        return true;
    }();
    return started;
}

int OpenTcpSocket() {
    return OpenSocket(SOCK_STREAM, IPPROTO_TCP);
}

int OpenUdpSocket() {
    return OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
}

int OpenMulticastSender(int ttl) {
    const int fd = OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    // Winsock reads both as a DWORD. Its IP_MULTICAST_LOOP rules what the receiving sockets
    // of this computer get, where Linux's rules what the sending socket lets back; off here it
    // still says what is meant, and the search is sent to a group no socket of ours joins.
    const DWORD hops = static_cast<DWORD>(ttl);
    const DWORD loopback = 0;
    if (setsockopt(AsSocket(fd), IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&hops),
                   sizeof hops) != 0 ||
        setsockopt(AsSocket(fd), IPPROTO_IP, IP_MULTICAST_LOOP,
                   reinterpret_cast<const char*>(&loopback), sizeof loopback) != 0) {
        win::SetErrnoFromWinsock();
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

bool BindTo(int fd, in_addr address, uint16_t port) {
    const sockaddr_in local = MakeAddress(address, port);
    if (bind(AsSocket(fd), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
        return true;
    win::SetErrnoFromWinsock();
    return false;
}

uint16_t LocalPort(int fd) {
    sockaddr_in local{};
    int length = sizeof local;
    if (getsockname(AsSocket(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

bool Listen(int fd, int backlog) {
    if (listen(AsSocket(fd), backlog) == 0)
        return true;
    win::SetErrnoFromWinsock();
    return false;
}

int AcceptConnection(int fd, sockaddr_in* from) {
    sockaddr_in peer{};
    int length = sizeof peer;
    // The accepted socket takes the listener's attributes, its not being inherited included.
    const SOCKET s = accept(AsSocket(fd), reinterpret_cast<sockaddr*>(&peer), &length);
    if (s == INVALID_SOCKET) {
        win::SetErrnoFromWinsock();
        return -1;
    }
    if (s > static_cast<SOCKET>(INT_MAX)) {
        closesocket(s);
        errno = EMFILE;
        return -1;
    }
    if (from != nullptr)
        *from = peer;
    return static_cast<int>(s);
}

int WaitReadable(const int* fds, size_t count, bool* ready,
                 std::chrono::steady_clock::time_point deadline) {
    // select() as ReceiveBefore waits; an fd_set holds FD_SETSIZE (64) sockets.
    if (count > FD_SETSIZE) {
        errno = EINVAL;
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    for (size_t i = 0; i < count; ++i)
        FD_SET(AsSocket(fds[i]), &readable);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int64_t wait = std::clamp<int64_t>(left.count(), 0, INT_MAX);
    timeval tv{};
    tv.tv_sec = static_cast<long>(wait / 1000);
    tv.tv_usec = static_cast<long>(wait % 1000) * 1000;
    const int found = select(0, &readable, nullptr, nullptr, &tv);
    if (found == SOCKET_ERROR)
        win::SetErrnoFromWinsock();
    for (size_t i = 0; i < count; ++i)
        ready[i] = found > 0 && FD_ISSET(AsSocket(fds[i]), &readable) != 0;
    return found == SOCKET_ERROR ? -1 : found;
}

bool Connect(int fd, const sockaddr_in& peer) {
    if (connect(AsSocket(fd), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return true;
    win::SetErrnoFromWinsock();
    return false;
}

ssize_t SendOnce(int fd, const void* data, size_t size) {
    // Winsock raises no signal for a closed peer: no MSG_NOSIGNAL needed.
    const int sent = send(AsSocket(fd), static_cast<const char*>(data), ClampedSize(size), 0);
    if (sent == SOCKET_ERROR)
        win::SetErrnoFromWinsock();
    return sent;
}

ssize_t ReceiveOnce(int fd, void* buffer, size_t capacity) {
    const int received = recv(AsSocket(fd), static_cast<char*>(buffer), ClampedSize(capacity), 0);
    if (received == SOCKET_ERROR)
        win::SetErrnoFromWinsock();
    return received;
}

ssize_t SendTo(int fd, const void* data, size_t size, const sockaddr_in& to) {
    const int sent = sendto(AsSocket(fd), static_cast<const char*>(data), ClampedSize(size), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == SOCKET_ERROR)
        win::SetErrnoFromWinsock();
    return sent;
}

ssize_t ReceiveFrom(int fd, void* buffer, size_t capacity, sockaddr_in* from) {
    int length = sizeof *from;
    const int size = ClampedSize(capacity);
    const int received = recvfrom(AsSocket(fd), static_cast<char*>(buffer), size, 0,
                                  reinterpret_cast<sockaddr*>(from), &length);
    if (received != SOCKET_ERROR)
        return received;
    // Winsock fills the buffer with the start of a longer datagram and fails the call; Linux
    // gives the cut datagram. The engine takes a cut datagram as a datagram.
    if (WSAGetLastError() == WSAEMSGSIZE)
        return size;
    win::SetErrnoFromWinsock();
    return -1;
}

bool IsIPv4(const sockaddr_in& address) {
    return address.sin_family == AF_INET;
}

bool ParseIPv4(const std::string& text, in_addr* address) {
    return inet_pton(AF_INET, text.c_str(), address) == 1;
}

bool ResolveIPv4(const std::string& host, in_addr* address) {
    if (!StartNetworking())
        return false;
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

bool SetReceiveTimeout(int fd, uint32_t milliseconds) {
    return SetTimeout(fd, SO_RCVTIMEO, milliseconds);
}

bool SetSendTimeout(int fd, uint32_t milliseconds) {
    return SetTimeout(fd, SO_SNDTIMEO, milliseconds);
}

ssize_t ReceiveBefore(int fd, void* buffer, size_t capacity,
                      std::chrono::steady_clock::time_point deadline) {
    // select() rather than SO_RCVTIMEO: after a receive time-out Winsock leaves a TCP socket in
    // an undefined state, and this wait must leave it fit for the next receive.
    using std::chrono::milliseconds;
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    const int wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    const int ready = WaitReadable(fd, wait);
    if (ready < 0)
        return -1;
    if (ready == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    return ReceiveOnce(fd, buffer, capacity);
}

void DropWaitingBytes(int fd) {
    const int saved = errno;
    u_long waiting = 0;
    if (ioctlsocket(AsSocket(fd), FIONREAD, &waiting) != 0)
        waiting = 0;
    char sink[1024];
    while (waiting > 0) {
        const int take = static_cast<int>(std::min<u_long>(sizeof sink, waiting));
        const int dropped = recv(AsSocket(fd), sink, take, 0);
        if (dropped <= 0)
            break;
        waiting -= static_cast<u_long>(dropped);
    }
    errno = saved;
}

void CloseSocket(int fd) {
    if (fd < 0)
        return;
    const int saved = errno;
    const int savedWinsock = WSAGetLastError();
    closesocket(AsSocket(fd));
    WSASetLastError(savedWinsock);
    errno = saved;
}

}  // namespace platform
