/*
 * Turns an errno value into text for messages on Windows. A fixed table words the network codes
 * the Windows layer produces, in the GNU C library's words. Every other value goes to the C
 * run-time's strerror.
 */
#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The values the Windows layer sets from Winsock's errors that the C run-time cannot word,
// worded as the GNU C library words them.
const char* NetworkErrorText(int error) {
    // Returning nullptr for a code that is not listed is what sends ErrorText on to strerror.
    switch (error) {
        case ETIMEDOUT:
            return "Connection timed out";
        case EWOULDBLOCK:
            return "Resource temporarily unavailable";
        case EINPROGRESS:
            return "Operation now in progress";
        case EALREADY:
            return "Operation already in progress";
        case ECONNREFUSED:
            return "Connection refused";
        case ECONNRESET:
            return "Connection reset by peer";
        case ECONNABORTED:
            return "Software caused connection abort";
        case ENETRESET:
            return "Network dropped connection on reset";
        case EHOSTUNREACH:
            return "No route to host";
        case ENETUNREACH:
            return "Network is unreachable";
        case ENETDOWN:
            return "Network is down";
        case EMSGSIZE:
            return "Message too long";
        case ENOTCONN:
            return "Transport endpoint is not connected";
        case EADDRINUSE:
            return "Address already in use";
        case EADDRNOTAVAIL:
            return "Cannot assign requested address";
        case ENOBUFS:
            return "No buffer space available";
        case ENOTSOCK:
            return "Socket operation on non-socket";
        case EAFNOSUPPORT:
            return "Address family not supported by protocol";
        case EPROTONOSUPPORT:
            return "Protocol not supported";
        case ENOPROTOOPT:
            return "Protocol not available";
        default:
            return nullptr;
    }
}

}  // namespace

std::string ErrorText(int error) {
    // The table is consulted first, so a code it lists never reaches strerror, even if the
    // run-time has its own wording for it.
    if (const char* text = NetworkErrorText(error))
        return text;
    return std::strerror(error);
}

}  // namespace platform
