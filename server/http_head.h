#pragma once

#include <cstddef>
#include <string_view>

namespace server {

enum class HeadStatus { Incomplete, Complete, Malformed, TooLarge };

// The parts of a request head the home page needs. Views point into the parsed buffer.
struct HttpHead {
    HeadStatus status = HeadStatus::Incomplete;
    std::string_view method;
    std::string_view target;
    int minorVersion = 1;  // HTTP/1.x
    size_t length = 0;     // bytes of the head, the blank line included
    bool keepAlive = false;
    bool hasBody = false;  // Content-Length other than 0, or Transfer-Encoding
};

// Parses the request head at the start of bytes. A head longer than maxHead is TooLarge, even
// before its end has arrived. Lines end in CRLF or a bare LF.
HttpHead ParseHttpHead(std::string_view bytes, size_t maxHead);

}  // namespace server
