#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace upnp {

enum class MappingAction { Add, Delete };

// Everything one AddPortMapping or DeletePortMapping request carries. Texts go in as they are.
struct MappingRequest {
    MappingAction action = MappingAction::Add;
    std::string_view gateway;     // dotted address of the gateway
    uint16_t port = 0;            // the gateway's control port
    std::string_view controlUrl;  // request target; may be empty
    std::string_view service;     // the service type of the search reply
    std::string_view protocol;    // "TCP" or "UDP"
    uint16_t externalPort = 0;
    uint16_t internalPort = 0;
    std::string_view internalClient;  // our dotted address
    std::string_view description;
    uint32_t leaseSeconds = 0;  // NewLeaseDuration of an add; 0: until deleted
};

// The SOAP body (the XML envelope, ending in two CR LF pairs).
std::string BuildMappingBody(const MappingRequest& request);

// The whole HTTP POST: request line, headers, empty line and body.
std::string BuildMappingRequest(const MappingRequest& request);

// A gateway's answer counts when it holds "200 OK" anywhere in its text (up to its first NUL).
bool AnswerIsOk(std::string_view answer);

// The UPnP error code of a gateway's SOAP fault (the number in its errorCode element: 718 for
// a port mapped to another client, 725 for a router that takes only leases of 0...); empty
// when the answer holds none.
std::optional<int> ReadUpnpErrorCode(std::string_view answer);

}  // namespace upnp
