/*
 * Builds the HTTP form of a step message: a fixed POST head whose Content-Length is the body size,
 * followed by the body bytes, all written into the caller's buffer.
 */
#include "wire/http_request.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr const char kHeadFormat[] =
    "POST /service HTTP/1.1\r\n"
    "Accept: */*\r\n"
    "Cache-Control: no-cache\r\n"
    "Connection: Keep-Alive\r\n"
    "Content-Length: %d\r\n"
    "Host: %s:%d\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1;)\r\n"
    "\r\n";
constexpr const char kHeadHost[] = "127.0.0.1";
constexpr int kHeadPort = 8080;
}  // namespace

int FormHttpRequest(char* request, size_t capacity, const char* message, int length) {
    if (length < 0)
        return 0;
    const int head = std::snprintf(request, capacity, kHeadFormat, length, kHeadHost, kHeadPort);
    // Head plus body must fit in capacity, so the body copy never runs past the buffer; for
    // example, a 200-byte head with a 900-byte body needs 1100 bytes and returns 0 against 1024.
    if (head < 0 || static_cast<size_t>(head) + static_cast<size_t>(length) > capacity) {
        return 0;
    }
    if (length > 0)
        std::memcpy(request + head, message, length);
    return head + length;
}
