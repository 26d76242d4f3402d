#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

// Winsock's stand-ins: POSIX sockets with time-outs as timeval, and one notion of
// "the time-out error" for the callers that retry only after a time-out.
namespace platform {

// Resolves `host` with the blocking resolver, anew on every call, and gives the first IPv4
// address of the answer (network byte order). False when the name does not resolve.
bool ResolveIPv4(const std::string& host, in_addr* address);

// SO_RCVTIMEO and SO_SNDTIMEO in milliseconds. False when either cannot be set.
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
