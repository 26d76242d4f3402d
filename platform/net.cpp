/*
 * Linux forms of the platform socket calls: thin wrappers over POSIX sockets that return each
 * system call's own result and leave its errno. Blocking calls are repeated when a signal
 * interrupts them. The two deadline waits recompute the time left on every round, so an
 * interruption never lengthens the wait. CloseSocket and DropWaitingBytes restore errno so that
 * error paths can still report the first cause.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace platform {

// There is nothing to start on Linux, so this always succeeds.
bool StartNetworking() {
    return true;
}

int OpenTcpSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

int OpenUdpSocket() {
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

int OpenMulticastSender(int ttl) {
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    // 0 turns off IP_MULTICAST_LOOP, so this host's own listeners do not receive the datagrams
    // sent.
    int loopback = 0;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loopback, sizeof loopback) != 0) {
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

bool BindTo(int fd, in_addr address, uint16_t port) {
    const sockaddr_in local = MakeAddress(address, port);
    return bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

uint16_t LocalPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

bool Listen(int fd, int backlog) {
    return listen(fd, backlog) == 0;
}

int AcceptConnection(int fd, sockaddr_in* from) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int accepted;
    do {
        accepted = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted >= 0 && from != nullptr)
        *from = peer;
    return accepted;
}

int WaitReadable(const int* fds, size_t count, bool* ready,
                 std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    std::vector<pollfd> entries(count);
    for (size_t i = 0; i < count; ++i)
        entries[i] = {fds[i], POLLIN, 0};
    int found;
    for (;;) {
        // The remaining time is rounded up, so 0.4 ms left waits 1 ms rather than 0, and it is
        // recomputed after each EINTR.
        const auto left =
            std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped to poll's int range: a past deadline gives 0, which checks once without waiting,
        // and a far one is capped at INT_MAX ms.
        const int wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
        found = poll(entries.data(), entries.size(), wait);
        if (found >= 0 || errno != EINTR)
            break;
    }
    for (size_t i = 0; i < count; ++i)
        ready[i] = found > 0 && entries[i].revents != 0;
    return found;
}

bool Connect(int fd, const sockaddr_in& peer) {
    return connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

ssize_t SendOnce(int fd, const void* data, size_t size) {
    ssize_t sent;
    do {
        // MSG_NOSIGNAL makes a closed peer give -1 with EPIPE instead of raising SIGPIPE.
        sent = send(fd, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t ReceiveOnce(int fd, void* buffer, size_t capacity) {
    ssize_t received;
    do {
        received = recv(fd, buffer, capacity, 0);
    } while (received < 0 && errno == EINTR);
    return received;
}

ssize_t SendTo(int fd, const void* data, size_t size, const sockaddr_in& to) {
    return sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

ssize_t ReceiveFrom(int fd, void* buffer, size_t capacity, sockaddr_in* from) {
    socklen_t length = sizeof *from;
    return recvfrom(fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(from), &length);
}

bool IsIPv4(const sockaddr_in& address) {
    return address.sin_family == AF_INET;
}

bool ParseIPv4(const std::string& text, in_addr* address) {
    return inet_pton(AF_INET, text.c_str(), address) == 1;
}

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
    // Splits the milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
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

ssize_t ReceiveBefore(int fd, void* buffer, size_t capacity,
                      std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    for (;;) {
        const auto left =
            std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        const int wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        // A poll timeout becomes -1 with EAGAIN, which IsTimeoutError recognizes.
        if (ready == 0) {
            errno = EAGAIN;
            return -1;
        }
        // MSG_DONTWAIT keeps this recv from blocking past the deadline when the readiness turns
        // out to be false.
        const ssize_t received = recv(fd, buffer, capacity, MSG_DONTWAIT);
        if (received >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return received;
        // Readable, yet nothing to take after all: wait again for what is left of the time.
    }
}

void DropWaitingBytes(int fd) {
    const int saved = errno;
    int waiting = 0;
    // FIONREAD gives the bytes queued now, and only that many are read, so the loop ends even
    // while more keeps arriving.
    if (ioctl(fd, FIONREAD, &waiting) != 0)
        waiting = 0;
    char sink[1024];
    while (waiting > 0) {
        const size_t take = std::min(sizeof sink, static_cast<size_t>(waiting));
        const ssize_t dropped = recv(fd, sink, take, MSG_DONTWAIT);
        if (dropped < 0 && errno == EINTR)
            continue;
        // 0 (the peer has closed) or any other error ends the drain early.
        if (dropped <= 0)
            break;
        waiting -= static_cast<int>(dropped);
    }
    errno = saved;
}

void CloseSocket(int fd) {
    // Negative descriptors, such as a failed open's -1, are ignored.
    if (fd < 0)
        return;
    int saved = errno;
    close(fd);
    errno = saved;
}

}  // namespace platform
