#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/routes.h"

namespace upnp {

// Adds the dotted gateway of every default route that is up and has a gateway to `gateways`
// (each text once, in the set's byte-wise order). True when at least one was found; the set
// is not emptied first.
bool AddDefaultGateways(const std::vector<platform::RouteEntry>& routes,
                        std::set<std::string>& gateways);

}  // namespace upnp
