#pragma once

#include "platform/socket_address.h"

struct sock_extended_err;  // <linux/errqueue.h>

// ICMP errors on an unconnected UDP socket. Linux keeps an ICMP port unreachable about a
// datagram from such a socket to itself unless asked, and then says who sent it, so a probe
// counts a refusal by its peer as an answer. Windows reports it as a reset from the next
// receive without saying who sent it: there a refusal is never taken for an answer.
namespace platform {

// IP_RECVERR: queue the ICMP errors about the socket's datagrams. False when it cannot be set.
bool EnableIcmpErrors(int fd);

// Reads the whole error queue without waiting. True when it held a refusal by `peer`'s
// address of a datagram sent to `peer`. A refusal may wait there even when a send has already
// taken the pending error it raised.
[[nodiscard]] bool TakeRefusalFrom(int fd, const sockaddr_in& peer);

#ifndef _WIN32
// True for a queued error that says the peer (`peer`'s address) refused a datagram we sent to
// `peer` (address and port). `offender` may be null when the kernel gave none.
[[nodiscard]] bool IsRefusalFrom(const sockaddr_in& peer, const ::sock_extended_err& error,
                                 const sockaddr_in* offender,
                                 const sockaddr_in& originalDestination);
#endif

// The errors an ICMP message turns into on a socket with IP_RECVERR. A receive on an unbound
// UDP socket gives none of them for any other reason.
[[nodiscard]] bool IsIcmpReportedError(int error);

}  // namespace platform
