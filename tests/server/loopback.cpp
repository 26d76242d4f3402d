/*
 * Implements the blocking loopback helpers used by the server tests. Socket owns one fd, closes it
 * on destruction, and moves by handing over the fd and leaving -1 behind. The connect and bind
 * helpers create a socket, and on any failure return an invalid Socket while the local closes its
 * fd. The receive helpers poll for readability before each recv, and the loops recompute the time
 * left against one overall deadline.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Port 0 asks the kernel for any free port when binding.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// False on time-out and on a poll error alike; callers treat both as nothing to read.
bool WaitReadable(int fd, Millis timeout) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

Socket::~Socket() {
    if (fd_ >= 0)
        close(fd_);
}

// The self-move check stops the fd being closed and then kept. The source is set to -1 so only one
// Socket ever closes the fd.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
std::string ToText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Socket ConnectTcp(uint16_t port) {
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = Loopback(port);
    if (connect(s.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return Socket();
    return s;
}

// Binding to the source address with port 0 makes the server see the connection as coming from
// that loopback address.
Socket ConnectTcpFrom(const char* source, uint16_t port) {
    Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local = Loopback(0);
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in addr = Loopback(port);
    if (bind(s.Fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(s.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return Socket();
    }
    return s;
}

// send may take only part of the buffer, so it loops on the rest. MSG_NOSIGNAL turns a closed peer
// into an error return instead of SIGPIPE; a return of 0 or below gives false.
bool SendAll(const Socket& socket, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(socket.Fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// A receive of 0 bytes means the peer closed; any data is trimmed to the count actually read.
Received RecvOnce(const Socket& socket, Millis timeout, size_t capacity) {
    if (!WaitReadable(socket.Fd(), timeout))
        return {RecvStatus::TimedOut, {}};
    Bytes buffer(capacity);
    ssize_t n = recv(socket.Fd(), buffer.data(), buffer.size(), 0);
    if (n < 0)
        return {RecvStatus::Error, {}};
    if (n == 0)
        return {RecvStatus::Closed, {}};
    buffer.resize(n);
    return {RecvStatus::Data, buffer};
}

// Gathers data until the first non-Data status and returns everything received so far with that
// status. Closed is the normal end, and TimedOut is returned once the overall deadline passes even
// mid-stream.
Received RecvUntilClosed(const Socket& socket, Millis timeout) {
    Received all{RecvStatus::Closed, {}};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {RecvStatus::TimedOut, all.bytes};
        Received r = RecvOnce(socket, left, 65536);
        if (r.status != RecvStatus::Data)
            return {r.status, all.bytes};
        all.bytes.insert(all.bytes.end(), r.bytes.begin(), r.bytes.end());
    }
}

// Each receive asks only for the bytes still missing, so it never reads past count. A time-out or
// close returns fewer bytes, and callers must check the size.
Bytes RecvCount(const Socket& socket, size_t count, Millis timeout) {
    Bytes bytes;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count) {
        auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        Received r = RecvOnce(socket, left, count - bytes.size());
        if (r.status != RecvStatus::Data)
            break;
        bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    }
    return bytes;
}

Socket ConnectUdp(uint16_t port) {
    Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = Loopback(port);
    if (connect(s.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return Socket();
    return s;
}

void SendDatagram(const Socket& socket, const Bytes& bytes) {
    send(socket.Fd(), bytes.data(), bytes.size(), 0);
}

// A datagram over 2048 bytes is truncated to 2048.
std::optional<Bytes> RecvDatagram(const Socket& socket, Millis timeout) {
    if (!WaitReadable(socket.Fd(), timeout))
        return std::nullopt;
    Bytes buffer(2048);
    ssize_t n = recv(socket.Fd(), buffer.data(), buffer.size(), 0);
    if (n < 0)
        return std::nullopt;
    buffer.resize(n);
    return buffer;
}

// The kernel picks the port, read back with getsockname. A TCP socket listens with backlog 1, so
// connects succeed while the socket is held.
Socket BindAnyPort(bool tcp, uint16_t* port) {
    Socket s(socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
    sockaddr_in addr = Loopback(0);
    if (bind(s.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return Socket();
    if (tcp)
        listen(s.Fd(), 1);
    socklen_t len = sizeof addr;
    getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return s;
}
