#include "upnp/gateways.h"

#include "wire/address_text.h"

namespace upnp {

bool AddDefaultGateways(const std::vector<platform::RouteEntry>& routes,
                        std::set<std::string>& gateways) {
    bool found = false;
    for (const platform::RouteEntry& route : routes) {
        // A default route straight onto a link (PPP, tun) has no gateway: an empty text.
        if (!route.IsDefault() || route.gateway == 0)
            continue;
        char dotted[16];
        FormatDottedAddress(route.gateway, dotted);
        gateways.insert(dotted);
        found = true;
    }
    return found;
}

}  // namespace upnp
