#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace upnp {

// The GetExternalIPAddress POST to a gateway's WANIPConnection or WANPPPConnection control URL.
// The texts are the search reply's and the description's, as the mapping requests take them.
std::string BuildExternalAddressRequest(std::string_view gateway, uint16_t port,
                                        std::string_view controlUrl, std::string_view service);

// The dotted address in a gateway's answer to it: an HTTP 200 whose body holds one
// NewExternalIPAddress element with an IPv4 address in it, blanks around it allowed. Empty
// for anything else: an error answer, no element, an empty one (a router not connected yet
// answers so), or one that is not an address.
std::optional<std::string> ReadExternalAddress(std::string_view answer);

}  // namespace upnp
