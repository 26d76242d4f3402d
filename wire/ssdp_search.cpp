/*
 * Builds the M-SEARCH text: a fixed head naming the group as HOST with MX 6, then the ST line for
 * the given service.
 */
#include "wire/ssdp_search.h"

namespace upnp {

std::string BuildSearchRequest(std::string_view service) {
    std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
        "6\r\nST: ";
    search += service;
    search += "\r\n\r\n";
    return search;
}

}  // namespace upnp
