#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnosis/callback_proof.h"
#include "diagnosis/findings.h"
#include "diagnosis/nat_discovery.h"
#include "diagnosis/router_mapping.h"
#include "report/run_record.h"

namespace diagnosis {

// What the diagnosis after a check run reaches, step by step; each step is a function so
// that tests give stand-ins. The program uses the defaults: the built-in servers, the router in
// front of this computer, this computer's own interfaces. A step left empty is not taken.
struct DiagnosisContext {
    std::string stunHost;
    uint16_t stunPort = 3478;
    std::string statusUrl;
    std::string callbackHost;
    uint16_t callbackPort = 8081;
    // The port forwarded by hand for the proof from outside (--port); empty: none named.
    std::optional<uint16_t> port;
    // The servers' status document at a URL; notes say why it was not read.
    std::function<ServerHealth(const std::string& url, std::vector<std::string>& notes)>
        fetchStatus;
    // The NAT behaviour tests against a STUN server, by name and port.
    std::function<NatDiscovery(const std::string& host, uint16_t port)> discoverNat;
    // The UPnP router in front of this computer; null when none answers.
    std::function<std::unique_ptr<RouterPorts>(std::vector<std::string>& notes)> findRouter;
    // A proof from outside through the callback server at a name and port.
    std::function<std::unique_ptr<OutsideProof>(const std::string& host, uint16_t port)> makeProof;
    // This computer's own IPv4 addresses, dotted: a STUN server that sees one of them sees no NAT.
    std::function<std::vector<std::string>()> ownAddresses;
    // Ports for the proof through a router's mapping, after the first one tried (a port of the
    // run's test-port rule for this computer's address): high ports drawn at random.
    std::function<uint16_t()> drawPort;
};

// The program's context: STATUS_URL and FetchServerHealth, STUN_HOST on port 3478 and
// DiscoverNatThrough, FindRouter with its defaults, CALLBACK_HOST:CALLBACK_PORT and
// CallbackProof, the interfaces that are up, ports drawn from the system's random source.
[[nodiscard]] DiagnosisContext DefaultDiagnosisContext();

// What can be found out after the run `record`: its log and checks and, when the connectivity
// check passed, in this order: the servers' status document; the NAT behaviour by STUN; the
// router's external address by UPnP; the proof from outside, on the port named by hand
// (context.port, without a mapping) or else on a port the router forwards for it while it runs
// (mapped and deleted again here), and not at all when neither is to be had. The NAT layers
// come from the STUN-mapped address and the router's external address.
[[nodiscard]] Findings RunDiagnosis(const RunRecord& record, const DiagnosisContext& context);

}  // namespace diagnosis
