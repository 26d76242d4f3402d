#include "wire/http_answer.h"

#include "wire/text_search.h"

namespace upnp {
namespace {

// The Content-Length value of a header block; false when there is none or it is not a number.
bool ContentLength(std::string_view headers, size_t& length) {
    constexpr std::string_view kName = "\r\nContent-Length:";
    size_t at = FindNoCase(headers, kName);
    if (at == std::string_view::npos)
        return false;
    size_t i = at + kName.size();
    while (i < headers.size() && (headers[i] == ' ' || headers[i] == '\t'))
        ++i;
    size_t digits = 0;
    length = 0;
    while (i < headers.size() && headers[i] >= '0' && headers[i] <= '9') {
        if (length > 100000000)
            return false;
        length = length * 10 + static_cast<size_t>(headers[i] - '0');
        ++i;
        ++digits;
    }
    return digits > 0;
}

}  // namespace

bool IsCompleteHttpAnswer(std::string_view received) {
    size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return false;
    size_t length = 0;
    // The status line's own CR LF starts the search, so the name matches only at a line start.
    if (!ContentLength(received.substr(0, end + 2), length))
        return false;
    return received.size() - (end + 4) >= length;
}

}  // namespace upnp
