#pragma once

#include <cstdint>
#include <string>

#include "diagnosis/nat_discovery.h"

namespace diagnosis {

// The NAT behaviour tests against the STUN server `host`:`port`, over one UDP socket of this
// computer. The name is resolved anew; no answer, or no name, leaves `reached` false with a
// note. Each request is sent up to three times (at 0, 0.5 and 1.5 s) and waited for 3 s in all.
[[nodiscard]] NatDiscovery DiscoverNatThrough(const std::string& host, uint16_t port);

}  // namespace diagnosis
