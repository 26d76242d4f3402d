#pragma once

#include <string>
#include <string_view>

namespace upnp {

// The SSDP M-SEARCH for one service type, as sent to the group and to each gateway: always
// naming the group as its HOST, with MX 6. 133 bytes for the WANPPPConnection:1 type.
std::string BuildSearchRequest(std::string_view service);

}  // namespace upnp
