#include "platform/udp_errors.h"

// Winsock first: mswsock.h needs it.
#include <winsock2.h>

#include <mswsock.h>

#include <cerrno>

#include "platform/win/winsock_errors.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace platform {

// Winsock reports an ICMP port unreachable about a datagram of the socket as WSAECONNRESET from
// the next receive. That is its default; it is asked for all the same.
bool EnableIcmpErrors(int fd) {
    BOOL on = TRUE;
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(fd), SIO_UDP_CONNRESET, &on, sizeof on, nullptr, 0, &returned,
                 nullptr, nullptr) == 0) {
        return true;
    }
    win::SetErrnoFromWinsock();
    return false;
}

// Winsock keeps no queue of errors and does not say which host sent the ICMP message, so a
// refusal cannot be shown to come from `peer`: none is ever taken as one, and the probe waits
// for a real answer.
bool TakeRefusalFrom(int fd, const sockaddr_in& peer) {
    (void)fd;
    (void)peer;
    return false;
}

bool IsIcmpReportedError(int error) {
    switch (error) {
        case ECONNRESET:  // port unreachable
        case ENETRESET:   // time to live exceeded
        case EHOSTUNREACH:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace platform
