#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/socket_address.h"

// Sockets: Winsock 2.2 on Windows, POSIX sockets on Linux, with one notion of "the time-out
// error" for the callers that retry only after a time-out. Sockets are plain descriptors (a
// Winsock SOCKET is a small handle value and fits in an int), opened and closed by the
// operation that uses them; every call leaves errno telling why it failed (on Windows the
// Winsock error turned into the errno value of the same meaning: WSAETIMEDOUT is ETIMEDOUT).
namespace platform {

// WSAStartup for Winsock 2.2, made once per process; true at once on Linux. The calls below
// that open a socket or resolve a name make it themselves; a front end calls it first to report
// the failure.
[[nodiscard]] bool StartNetworking();

// A blocking IPv4 TCP or UDP socket (close-on-exec); -1 when none can be had.
[[nodiscard]] int OpenTcpSocket();
[[nodiscard]] int OpenUdpSocket();

// A UDP socket for searches sent to a multicast group: the datagrams go `ttl` hops and do not
// come back to this computer. -1 when the socket or an option cannot be had.
[[nodiscard]] int OpenMulticastSender(int ttl);

// Binds `fd` to `address` and `port` (0: the kernel's choice). False on failure.
bool BindTo(int fd, in_addr address, uint16_t port);
// The port `fd` is bound to; 0 when it is not bound (yet).
[[nodiscard]] uint16_t LocalPort(int fd);

// Makes a bound TCP socket listen, with room for `backlog` connections. False on failure.
bool Listen(int fd, int backlog);
// The next connection waiting on listener `fd`, as a blocking socket (close-on-exec), with the
// peer's address in `from` when given; -1 when there is none or it cannot be taken.
[[nodiscard]] int AcceptConnection(int fd, sockaddr_in* from);

// Waits until one of `count` sockets can be read from (or, for a listener, has a connection
// waiting), or until `deadline`. `ready[i]` then tells which. As poll(): the number ready, 0
// when the time is up, -1 with errno on failure.
int WaitReadable(const int* fds, size_t count, bool* ready,
                 std::chrono::steady_clock::time_point deadline);

// A blocking connect, bounded only by the socket's send time-out. False on failure.
bool Connect(int fd, const sockaddr_in& peer);

// One send() without SIGPIPE, and one recv(), each tried again when a signal interrupts it.
// As the calls themselves: the count (0 from a receive: the peer has closed), or -1.
[[nodiscard]] ssize_t SendOnce(int fd, const void* data, size_t size);
[[nodiscard]] ssize_t ReceiveOnce(int fd, void* buffer, size_t capacity);

// One datagram to `to`, and one datagram with its sender. As sendto() and recvfrom(); a
// datagram longer than `capacity` comes back cut to it on Windows too (not as WSAEMSGSIZE).
[[nodiscard]] ssize_t SendTo(int fd, const void* data, size_t size, const sockaddr_in& to);
[[nodiscard]] ssize_t ReceiveFrom(int fd, void* buffer, size_t capacity, sockaddr_in* from);

// An AF_INET address, as a datagram's sender on an IPv4 socket always is.
[[nodiscard]] bool IsIPv4(const sockaddr_in& address);

// The address of a dotted IPv4 text. False when `text` is not one.
[[nodiscard]] bool ParseIPv4(const std::string& text, in_addr* address);

// Resolves `host` with the blocking resolver, anew on every call, and gives the first IPv4
// address of the answer (network byte order). False when the name does not resolve.
bool ResolveIPv4(const std::string& host, in_addr* address);

// SO_RCVTIMEO and SO_SNDTIMEO in milliseconds (a timeval on Linux, a DWORD on Windows). False when
// either cannot be set.
bool SetReceiveTimeout(int fd, uint32_t milliseconds);
bool SetSendTimeout(int fd, uint32_t milliseconds);
// Both, the receive time-out first. False when either cannot be set.
bool SetSocketTimeouts(int fd, uint32_t milliseconds);

// For a receive loop that passes over what is not its answer: sets SO_RCVTIMEO to what is
// left until `deadline`. False, and nothing set, once the deadline has passed (a zero
// SO_RCVTIMEO would mean "wait for ever").
bool SetReceiveTimeoutUntil(int fd, std::chrono::steady_clock::time_point deadline);

// One receive that waits no later than `deadline`, leaving SO_RCVTIMEO as it is. As recv():
// the count, 0 when the peer has closed, -1 with errno (the time-out error when nothing came).
[[nodiscard]] ssize_t ReceiveBefore(int fd, void* buffer, size_t capacity,
                                    std::chrono::steady_clock::time_point deadline);

// Throws away what has already arrived on a stream socket, without waiting for more: at most
// what was waiting when called, so a peer that never stops sending cannot hold the caller.
// Keeps errno.
void DropWaitingBytes(int fd);

// True for the error a timed-out blocking call leaves in errno (WSAETIMEDOUT's stand-in).
bool IsTimeoutError(int error);

// close() that keeps errno, for error paths that still have to report it.
void CloseSocket(int fd);

// An AF_INET socket address for a dotted address and a port given in host byte order.
sockaddr_in MakeAddress(in_addr address, uint16_t port);

// "192.0.2.1" and "192.0.2.1:80", for messages.
std::string AddressText(in_addr address);
std::string EndpointText(const sockaddr_in& endpoint);

}  // namespace platform
