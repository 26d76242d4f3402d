#include "diagnosis/run_diagnosis.h"

#include <string>
#include <vector>

#include "diagnosis/stun_client.h"
#include "diagnosis/verdict.h"
#include "linksurvey_config.h"
#include "platform/net.h"
#include "platform/routes.h"

namespace diagnosis {
namespace {

std::string DottedText(const stun::Endpoint& endpoint) {
    return std::to_string(endpoint.address[0]) + "." + std::to_string(endpoint.address[1]) + "." +
           std::to_string(endpoint.address[2]) + "." + std::to_string(endpoint.address[3]);
}

std::vector<std::string> InterfaceAddressTexts() {
    std::vector<std::string> texts;
    for (uint32_t address : platform::InterfaceAddresses()) {
        in_addr in{};
        in.s_addr = address;
        texts.push_back(platform::AddressText(in));
    }
    return texts;
}

bool IsP2PCheck(const std::string& name) {
    return name == "p2p_1" || name == "p2p_2" || name == "p2p_3";
}

}  // namespace

DiagnosisContext DefaultDiagnosisContext() {
    DiagnosisContext context;
    context.stunHost = STUN_HOST;
    context.discoverNat = DiscoverNatThrough;
    context.ownAddresses = InterfaceAddressTexts;
    return context;
}

Findings RunDiagnosis(const RunRecord& record, const DiagnosisContext& context) {
    Findings findings;
    findings.log = record.log;
    for (const CheckRecord& check : record.checks) {
        findings.checks.push_back({check.name, check.result, check.ok});
        if (check.name == "network")
            findings.connected = check.ok;
        // A relay that could not be reached fails with its own code; any other outcome of a
        // P2P check means its connection was made.
        if (IsP2PCheck(check.name) && check.result != CHECK_RELAY_UNREACHABLE)
            findings.relayReached = true;
    }
    if (!findings.connected || !context.discoverNat)
        return findings;

    const NatDiscovery nat = context.discoverNat(context.stunHost, context.stunPort);
    findings.notes = nat.notes;
    findings.stunReached = nat.reached;
    if (!nat.reached)
        return findings;
    findings.nat.mapping = nat.mapping;
    findings.nat.filtering = nat.filtering;
    if (nat.mapped.has_value())
        findings.nat.mappedAddress = Endpoint{DottedText(*nat.mapped), nat.mapped->port};
    const std::vector<std::string> own =
        context.ownAddresses ? context.ownAddresses() : std::vector<std::string>{};
    const NatLayers layers =
        CountNatLayers(own, findings.nat.mappedAddress, findings.nat.upnpExternalAddress);
    findings.nat.layers = layers.layers;
    findings.nat.cgnat = layers.cgnat;
    return findings;
}

}  // namespace diagnosis
