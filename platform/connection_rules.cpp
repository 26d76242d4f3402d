/*
 * Picks one IPv4 default route whose link is listed and up, and reports connected, with type 1
 * when that link is Ethernet.
 */
#include "platform/connection_state.h"

namespace platform {

ConnectionState EvaluateConnectionState(const std::vector<RouteEntry>& routes,
                                        const std::map<std::string, LinkInfo>& links) {
    const RouteEntry* best = nullptr;
    const LinkInfo* bestLink = nullptr;
    for (const RouteEntry& route : routes) {
        if (!route.IsDefault())
            continue;
        auto link = links.find(route.interface);
        if (link == links.end() || !link->second.up)
            continue;
        // Only a strictly lower metric replaces the choice, so with metrics 100, 50, 50 the second
        // route wins.
        if (best == nullptr || route.metric < best->metric) {
            best = &route;
            bestLink = &link->second;
        }
    }
    // With no usable default route the result is the zero state: not connected, type 0.
    if (best == nullptr)
        return {};
    return {true, bestLink->type == kLinkTypeEthernet ? 1 : 0};
}

}  // namespace platform
