#include "diagnosis/run_diagnosis.h"

#include <algorithm>
#include <string>
#include <vector>

#include "diagnosis/server_status.h"
#include "diagnosis/stun_client.h"
#include "diagnosis/verdict.h"
#include "linksurvey_config.h"
#include "platform/net.h"
#include "platform/random.h"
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

// The dynamic ports, 49152 to 65535, drawn from the system's random source; 0 when it fails.
uint16_t DrawHighPort() {
    uint16_t value = 0;
    if (!platform::FillRandomBytes(&value, sizeof value))
        return 0;
    return static_cast<uint16_t>(49152 + value % 16384);
}

// The check run's test port for an address (19999 plus its last octet), so that computers
// behind one router try different ports; 0 for a text that is not an address.
uint16_t TestPortFor(const std::string& dotted) {
    in_addr address{};
    if (!platform::ParseIPv4(dotted, &address))
        return 0;
    return static_cast<uint16_t>(19999 + (ntohl(address.s_addr) & 0xff));
}

// A port for the proof through the router, in the order tried: the test port, then two drawn.
constexpr int kPortsTried = 3;

void RunProof(OutsideProof& proof, uint16_t port, Findings& findings) {
    ProofOutcome outcome = proof.Run();
    findings.reachable.port = port;
    findings.reachable.tcp = outcome.tcp;
    findings.reachable.udp = outcome.udp;
    findings.notes.insert(findings.notes.end(), outcome.notes.begin(), outcome.notes.end());
}

// The proof from outside on the port named by hand, or else through a port the router maps
// for it. Every mapping made here is deleted before this returns.
void ProveFromOutside(const DiagnosisContext& context, RouterPorts* router, Findings& findings) {
    std::vector<std::string>& notes = findings.notes;
    const std::unique_ptr<OutsideProof> proof =
        context.makeProof(context.callbackHost, context.callbackPort);
    if (!proof)
        return;
    std::string why;
    if (context.port.has_value()) {
        if (proof->Listen(*context.port, &why))
            RunProof(*proof, *context.port, findings);
        else
            notes.push_back("the proof from outside on port " + std::to_string(*context.port) +
                            " was not run: " + why);
        return;
    }
    if (router == nullptr) {
        notes.push_back(
            "the proof from outside was not run: no router maps a port and none was named "
            "(--port)");
        return;
    }
    std::vector<uint16_t> tried;
    for (int i = 0; i < kPortsTried; ++i) {
        const uint16_t port = i == 0 ? TestPortFor(router->LocalAddress())
                                     : (context.drawPort ? context.drawPort() : 0);
        if (port == 0 || std::find(tried.begin(), tried.end(), port) != tried.end())
            continue;
        tried.push_back(port);
        if (!proof->Listen(port, &why)) {
            notes.push_back("the proof from outside passed over port " + std::to_string(port) +
                            ": " + why);
            continue;
        }
        switch (router->MapPort(port, notes)) {
            case RouterPorts::MapResult::Mapped:
                RunProof(*proof, port, findings);
                router->DeleteMappings(notes);
                return;
            case RouterPorts::MapResult::PortTaken:
                continue;
            case RouterPorts::MapResult::Refused:
                notes.push_back("the proof from outside was not run: the router maps no port");
                return;
        }
    }
    notes.push_back("the proof from outside was not run: no port could be had");
}

}  // namespace

DiagnosisContext DefaultDiagnosisContext() {
    DiagnosisContext context;
    context.stunHost = STUN_HOST;
    context.statusUrl = STATUS_URL;
    context.callbackHost = CALLBACK_HOST;
    context.callbackPort = CALLBACK_PORT;
    context.fetchStatus = FetchServerHealth;
    context.discoverNat = DiscoverNatThrough;
    context.findRouter = [](std::vector<std::string>& notes) {
        return FindRouter(RouterSurroundings{}, notes);
    };
    context.makeProof = [](const std::string& host,
                           uint16_t port) -> std::unique_ptr<OutsideProof> {
        return std::make_unique<CallbackProof>(host, port);
    };
    context.ownAddresses = InterfaceAddressTexts;
    context.drawPort = DrawHighPort;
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
    if (!findings.connected)
        return findings;

    // The servers' own view first, so that a role that is down is told apart from a network
    // that blocks it.
    if (context.fetchStatus)
        findings.servers = context.fetchStatus(context.statusUrl, findings.notes);

    if (context.discoverNat) {
        const NatDiscovery nat = context.discoverNat(context.stunHost, context.stunPort);
        findings.notes.insert(findings.notes.end(), nat.notes.begin(), nat.notes.end());
        findings.stunReached = nat.reached;
        if (nat.reached) {
            findings.nat.mapping = nat.mapping;
            findings.nat.filtering = nat.filtering;
            findings.nat.hairpinning = nat.hairpinning;
            if (nat.mapped.has_value())
                findings.nat.mappedAddress = Endpoint{DottedText(*nat.mapped), nat.mapped->port};
        }
    }

    // Held until the proof is over; whatever it mapped is deleted on every way out.
    std::unique_ptr<RouterPorts> router =
        context.findRouter ? context.findRouter(findings.notes) : nullptr;
    if (router)
        findings.nat.upnpExternalAddress = router->ExternalAddress(findings.notes);

    const std::vector<std::string> own =
        context.ownAddresses ? context.ownAddresses() : std::vector<std::string>{};
    const NatLayers layers =
        CountNatLayers(own, findings.nat.mappedAddress, findings.nat.upnpExternalAddress);
    findings.nat.layers = layers.layers;
    findings.nat.cgnat = layers.cgnat;

    if (context.makeProof)
        ProveFromOutside(context, router.get(), findings);
    if (router)
        router->DeleteMappings(findings.notes);
    return findings;
}

}  // namespace diagnosis
