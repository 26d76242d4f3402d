/*
 * Checks how findings become a verdict and advice, and how NAT layers are counted from the
 * machine's own addresses, the STUN-mapped endpoint and the router's reported external address.
 * Each verdict case starts from a fresh Baseline and changes it through a function pointer, so no
 * case's change carries over to the next one. The expected advice ids are compared as an ordered
 * list, so their order is tested too. The layer table calls CountNatLayers directly and compares
 * both the optional count and the carrier-grade flag.
 */
#include "diagnosis/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using diagnosis::Findings;
using diagnosis::NatBehaviour;
using diagnosis::Verdict;

// A LAN user whose checks all passed, behind one NAT that maps one port for every
// destination and filters by address and port, with UPnP mapping refused: the start of
// every case below.
Findings Baseline() {
    Findings f;
    f.connected = true;
    f.stunReached = true;
    f.relayReached = true;
    // Each check is {name, result, ok}. SetCheck finds rows by name, so a name missing from this
    // list leaves the findings unchanged.
    f.checks = {{"network", 1, true}, {"upnp", -8, false},    {"tracker_udp", 3, true},
                {"echo", 2, true},    {"agent_tcp", 4, true}, {"p2p_1", 5, true},
                {"p2p_2", 7, true},   {"p2p_3", 6, true}};
    f.nat.mapping = NatBehaviour::EndpointIndependent;
    f.nat.filtering = NatBehaviour::AddressAndPortDependent;
    f.nat.mappedAddress = diagnosis::Endpoint{"198.51.100.20", 40123};
    f.nat.layers = 1;
    f.servers.statusRead = true;
    // Cases pick roles by position: roles[1] is stun and roles[2] is callback. Reordering this
    // list changes which role those cases take down.
    f.servers.roles = {{"home", true}, {"stun", true}, {"callback", true}};
    return f;
}

// Keeps only the advice ids, in the order AdviseOn returns them, so a case fails on a wrong order
// as well as on a wrong set.
std::vector<std::string> AdviceIds(const Findings& f, Verdict verdict) {
    std::vector<std::string> ids;
    for (const auto& advice : diagnosis::AdviseOn(f, verdict))
        ids.emplace_back(advice.id);
    return ids;
}

// Rewrites every check with that name. The name is written back unchanged, so only the result and
// the ok flag change.
void SetCheck(Findings& f, const std::string& name, int result, bool ok) {
    for (auto& check : f.checks) {
        if (check.name == name)
            check = {name, result, ok};
    }
}

TEST(Verdict, IsDecidedInOrderAndAdvisedOn) {
    struct Case {
        const char* what;
        // A plain function pointer accepts only lambdas without captures, so a case can change
        // only the Findings it is given.
        void (*change)(Findings&);
        Verdict verdict;
        std::vector<std::string> advice;
    };
    const Case cases[] = {
        {"no connection",
         [](Findings& f) { f.connected = false; },
         Verdict::Offline,
         {"not-connected"}},
        {"neither STUN nor relay",
         [](Findings& f) { f.stunReached = f.relayReached = false; },
         Verdict::Offline,
         {"servers-blocked"}},
        {"neither, and the status says a role is down",
         [](Findings& f) {
             f.stunReached = f.relayReached = false;
             f.servers.roles[1].up = false;
         },
         Verdict::Offline,
         {"service-down"}},
        {"the server reached us over UDP only, through a destination-dependent NAT",
         [](Findings& f) {
             f.nat.mapping = NatBehaviour::AddressAndPortDependent;
             f.reachable = {20009, false, true};
         },
         Verdict::Open,
         {"open"}},
        {"no NAT and nothing filters",
         [](Findings& f) {
             f.nat.mapping = NatBehaviour::None;
             f.nat.filtering = NatBehaviour::EndpointIndependent;
             f.nat.layers = 0;
         },
         Verdict::Open,
         {"open"}},
        {"no NAT but a firewall filters",
         [](Findings& f) {
             f.nat.mapping = NatBehaviour::None;
             f.nat.layers = 0;
         },
         Verdict::Moderate,
         {"moderate"}},
        {"one NAT, UPnP refused",
         [](Findings&) {},
         Verdict::Moderate,
         {"moderate", "turn-on-upnp"}},
        {"one NAT, UPnP mapped but the proof failed",
         [](Findings& f) {
             // A positive result with ok set stands for a UPnP mapping that was made, unlike the
             // baseline's refused -8. With the reachability proof failing, the verdict stays
             // Moderate and turn-on-upnp drops out of the advice.
             SetCheck(f, "upnp", 8, true);
             f.reachable = {20009, false, false};
         },
         Verdict::Moderate,
         {"moderate"}},
        {"a second router at home",
         [](Findings& f) {
             f.nat.layers = 2;
             f.nat.upnpExternalAddress = "192.168.1.20";
         },
         Verdict::Moderate,
         {"moderate", "second-router"}},
        {"carrier-grade NAT, symmetric",
         [](Findings& f) {
             f.nat.mapping = NatBehaviour::AddressAndPortDependent;
             f.nat.layers = 2;
             f.nat.cgnat = true;
         },
         Verdict::Strict,
         {"strict", "carrier-grade-nat"}},
        {"STUN down, relay answers: only relays are known to work",
         [](Findings& f) {
             f.stunReached = false;
             // Resetting the whole NAT struct clears mapping, filtering and layers together, so no
             // NAT behaviour is known at all.
             f.nat = {};
             f.servers.roles[1].up = false;
         },
         Verdict::Strict,
         {"service-down", "strict"}},
        {"UDP 80 blocked",
         [](Findings& f) { SetCheck(f, "tracker_udp", -3, false); },
         Verdict::Moderate,
         {"moderate", "turn-on-upnp", "udp-80-blocked"}},
        {"never more than three pieces",
         [](Findings& f) {
             SetCheck(f, "tracker_udp", -3, false);
             // With the callback role down, service-down is added at the front. The three-piece
             // cap then drops udp-80-blocked, which the UDP 80 case above lists last.
             f.servers.roles[2].up = false;
         },
         Verdict::Moderate,
         {"service-down", "moderate", "turn-on-upnp"}},
    };
    for (const Case& c : cases) {
        Findings f = Baseline();
        c.change(f);
        const Verdict verdict = diagnosis::DecideVerdict(f);
        // Comparing by name makes a failure print readable verdict names rather than raw enum
        // values.
        EXPECT_EQ(diagnosis::VerdictName(verdict), diagnosis::VerdictName(c.verdict)) << c.what;
        EXPECT_EQ(AdviceIds(f, verdict), c.advice) << c.what;
    }
}

TEST(NatLayers, AreCountedFromTheThreeAddresses) {
    const std::vector<std::string> own = {"192.168.77.10", "172.17.0.1"};
    const diagnosis::Endpoint seen{"198.51.100.20", 40123};
    struct Case {
        const char* what;
        std::vector<std::string> own;
        std::optional<diagnosis::Endpoint> mapped;
        std::optional<std::string> external;
        std::optional<int> layers;
        bool cgnat;
    };
    const Case cases[] = {
        {"STUN saw our own address", {"198.51.100.20"}, seen, std::nullopt, 0, false},
        {"the router's outside is what STUN saw", own, seen, "198.51.100.20", 1, false},
        {"another NAT beyond the router", own, seen, "192.168.1.20", 2, false},
        {"the ISP's NAT beyond the router", own, seen, "100.64.3.9", 2, true},
        {"the edge of the ISP's range", own, seen, "100.127.255.255", 2, true},
        {"just outside it", own, seen, "100.128.0.1", 2, false},
        {"no router's answer: cannot be counted", own, seen, std::nullopt, std::nullopt, false},
        {"no STUN answer", own, std::nullopt, "100.64.3.9", std::nullopt, true},
        {"a router's answer that is no address", own, seen, "not.an.address", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const diagnosis::NatLayers got = diagnosis::CountNatLayers(c.own, c.mapped, c.external);
        EXPECT_EQ(got.layers, c.layers) << c.what;
        EXPECT_EQ(got.cgnat, c.cgnat) << c.what;
    }
}

}  // namespace
