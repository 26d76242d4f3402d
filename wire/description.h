#pragma once

#include <string>
#include <string_view>

namespace upnp {

enum class DescriptionError {
    None,
    NotOk,          // the answer holds no "200 OK"
    Unterminated,   // "<controlURL>" without "</controlURL>"
    TooLong,        // the control URL does not fit its 255-byte field
    UnsafeControl,  // control characters, spaces, quotes or angle brackets in it
};

const char* DescriptionErrorName(DescriptionError error);

// Finds the control URL of `service` in a device description answer (text up to its first
// NUL). The URL is the text between the first "<controlURL>" after the service type and the
// next "</controlURL>". When the description does not list the exact type, the first listing
// of the same service with a higher version is used: an IGD v2 device lists only
// WANIPConnection:2, answers a :1 search with :1, and accepts the :1 actions. When neither is
// there, or no tag follows, `controlUrl` is left empty and the result is None.
DescriptionError ParseControlUrl(std::string_view answer, std::string_view service,
                                 std::string& controlUrl);

// The request target of the SOAP POSTs for `controlUrl`, read from a description fetched from
// `path` at `host` (the LOCATION's address:port, where the POSTs go). Gateways' servers take
// an absolute path: an absolute URL naming that host gives its path, and a relative one without
// a leading slash is resolved against the description's URLBase, else against `path`. Any other
// control URL, or a result that would not fit or not be a plain token, stays as it is.
std::string ControlRequestTarget(std::string_view answer, std::string_view controlUrl,
                                 std::string_view host, std::string_view path);

// Where the service's listing starts: the exact type, else the same name with a higher
// version; npos when neither is in `text`.
size_t FindServiceListing(std::string_view text, std::string_view service);

}  // namespace upnp
