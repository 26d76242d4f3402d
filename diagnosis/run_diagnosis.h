#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnosis/findings.h"
#include "diagnosis/nat_discovery.h"
#include "report/run_record.h"

namespace diagnosis {

// What the diagnosis after a check run reaches. The program uses the defaults: the built-in
// STUN server, this computer's own interfaces.
struct DiagnosisContext {
    std::string stunHost;
    uint16_t stunPort = 3478;
    // The port forwarded by hand for the proof from outside (--port); empty: none named.
    std::optional<uint16_t> port;
    // The NAT behaviour tests against a STUN server, by name and port.
    std::function<NatDiscovery(const std::string& host, uint16_t port)> discoverNat;
    // This computer's own IPv4 addresses, dotted: a STUN server that sees one of them sees no NAT.
    std::function<std::vector<std::string>()> ownAddresses;
};

// The program's context: STUN_HOST on port 3478, DiscoverNatThrough, the interfaces that are up.
[[nodiscard]] DiagnosisContext DefaultDiagnosisContext();

// What can be found out after the run `record`: its log and checks, and, when the connectivity
// check passed, the NAT behaviour by STUN and the NAT layers from it. What is not looked at
// yet (the router's external address, the proof from outside, the servers' status) stays
// unknown.
[[nodiscard]] Findings RunDiagnosis(const RunRecord& record, const DiagnosisContext& context);

}  // namespace diagnosis
