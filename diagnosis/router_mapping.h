#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/routes.h"

namespace diagnosis {

// The router in front of this computer as the diagnosis uses it: its external address, and a
// port forwarded to this computer for the proof from outside while the proof runs. Whatever it
// maps it deletes again, at the latest when it is destroyed.
class RouterPorts {
public:
    enum class MapResult {
        Mapped,     // TCP and UDP both forwarded
        PortTaken,  // the router has that port forwarded elsewhere: another one may do
        Refused,    // no mapping to be had
    };

    virtual ~RouterPorts() = default;
    // This computer's address facing the router, dotted.
    virtual std::string LocalAddress() const = 0;
    // The router's own address on its outside; empty when it does not say.
    virtual std::optional<std::string> ExternalAddress(std::vector<std::string>& notes) = 0;
    // Forwards `port` of the outside, over TCP and over UDP, to the same port of LocalAddress().
    // Unless both are in place, what was added for it is deleted again before this returns.
    virtual MapResult MapPort(uint16_t port, std::vector<std::string>& notes) = 0;
    // Deletes every mapping added so far.
    virtual void DeleteMappings(std::vector<std::string>& notes) = 0;
};

// Where the router is looked for. The program uses these defaults; tests aim them at their own
// fake gateway on loopback.
struct RouterSurroundings {
    std::string groupAddress = "239.255.255.250";
    uint16_t groupPort = 1900;
    uint16_t gatewayPort = 1900;  // where the searches to each default gateway go
    std::string searchAddress;    // the search socket's own address; empty: any
    std::function<std::vector<platform::RouteEntry>()> readRoutes = platform::ReadIPv4Routes;
    // Our address on the way to a gateway (both in network byte order); 0: no route.
    std::function<uint32_t(uint32_t)> sourceAddressFor = platform::SourceAddressFor;
    uint32_t searchWaitMs = 2500;     // for a usable search reply, from the first search
    uint32_t exchangeBoundMs = 3000;  // each TCP exchange with the gateway, start to end
    // A second safety net after the deletes: a router that takes no lease but 0 (UPnP error
    // 725) is asked again with 0.
    uint32_t leaseSeconds = 600;
    std::string description = "LinkSurvey diagnosis";
};

// The UPnP IGD among the default gateways: SSDP searches for the WANPPPConnection and
// WANIPConnection services to the group and to each default gateway, a reply taken only from
// a default gateway that names itself in its LOCATION, its description fetched for the
// service's control URL. Null, with a note, when no gateway gives one within searchWaitMs.
[[nodiscard]] std::unique_ptr<RouterPorts> FindRouter(const RouterSurroundings& surroundings,
                                                      std::vector<std::string>& notes);

}  // namespace diagnosis
