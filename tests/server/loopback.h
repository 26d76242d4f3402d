#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Small blocking socket helpers for talking to the server on 127.0.0.1.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    int Fd() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_;
};

using Bytes = std::vector<uint8_t>;
using Millis = std::chrono::milliseconds;

Bytes ToBytes(const std::string& text);
std::string ToText(const Bytes& bytes);

// A connected TCP socket, or an invalid one.
Socket ConnectTcp(uint16_t port);
// The same from another loopback address (127.0.0.2, ...): another client as the server sees it.
Socket ConnectTcpFrom(const char* source, uint16_t port);
bool SendAll(const Socket& socket, const Bytes& bytes);

enum class RecvStatus { Data, Closed, TimedOut, Error };
struct Received {
    RecvStatus status;
    Bytes bytes;
};
// One receive of up to `capacity` bytes, as the client does.
Received RecvOnce(const Socket& socket, Millis timeout, size_t capacity = 1024);
// Everything until the peer closes (or the time-out).
Received RecvUntilClosed(const Socket& socket, Millis timeout);
// Up to `count` bytes, in as many receives as they take, within the time-out overall.
Bytes RecvCount(const Socket& socket, size_t count, Millis timeout);

// A UDP socket connected to the port on loopback.
Socket ConnectUdp(uint16_t port);
void SendDatagram(const Socket& socket, const Bytes& bytes);
// The next datagram within the time-out.
std::optional<Bytes> RecvDatagram(const Socket& socket, Millis timeout);
// A port on loopback held by a bound (listening, for TCP) socket.
Socket BindAnyPort(bool tcp, uint16_t* port);
