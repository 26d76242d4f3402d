/*
 * Turns Winsock error codes into the errno values the rest of the engine tests. Each call has
 * exactly one result, and several Winsock codes share an errno where the engine reacts to them
 * alike.
 */
#include "platform/win/winsock_errors.h"

#include <winsock2.h>

#include <cerrno>

namespace platform::win {

int ErrnoFromWinsock(int winsockError) {
    switch (winsockError) {
        case WSAETIMEDOUT:
            return ETIMEDOUT;
        case WSAEWOULDBLOCK:
            return EWOULDBLOCK;
        case WSAEINTR:
            return EINTR;
        case WSAEINPROGRESS:
            return EINPROGRESS;
        case WSAEALREADY:
            return EALREADY;
        case WSAECONNREFUSED:
            return ECONNREFUSED;
        case WSAECONNRESET:
            return ECONNRESET;
        case WSAECONNABORTED:
            return ECONNABORTED;
        case WSAENETRESET:
            return ENETRESET;
        // A host reported down is handled like one that cannot be reached.
        case WSAEHOSTUNREACH:
        case WSAEHOSTDOWN:
            return EHOSTUNREACH;
        case WSAENETUNREACH:
            return ENETUNREACH;
        // Winsock not started or not ready is treated as the network being down, since no socket
        // call can succeed either way.
        case WSAENETDOWN:
        case WSANOTINITIALISED:
        case WSASYSNOTREADY:
            return ENETDOWN;
        case WSAEMSGSIZE:
            return EMSGSIZE;
        case WSAENOTCONN:
            return ENOTCONN;
        // A send after shutdown is reported the way POSIX reports writing to a closed connection.
        case WSAESHUTDOWN:
            return EPIPE;
        case WSAEADDRINUSE:
            return EADDRINUSE;
        case WSAEADDRNOTAVAIL:
            return EADDRNOTAVAIL;
        case WSAEACCES:
            return EACCES;
        case WSAEINVAL:
            return EINVAL;
        case WSAEMFILE:
            return EMFILE;
        case WSAENOBUFS:
            return ENOBUFS;
        case WSAENOTSOCK:
            return ENOTSOCK;
        case WSAEAFNOSUPPORT:
            return EAFNOSUPPORT;
        case WSAEPROTONOSUPPORT:
            return EPROTONOSUPPORT;
        case WSAENOPROTOOPT:
            return ENOPROTOOPT;
        // Any code not listed becomes EIO, so callers always get some errno.
        default:
            return EIO;
    }
}

// WSAGetLastError holds the calling thread's last Winsock error, so this must run right after the
// failed call, before any other Winsock call replaces it.
void SetErrnoFromWinsock() {
    errno = ErrnoFromWinsock(WSAGetLastError());
}

}  // namespace platform::win
