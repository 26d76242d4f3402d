/*
 * Tests DiscoverNat against SimulatedNat, an in-memory StunExchange that plays a STUN server with
 * a primary and an alternate address behind a NAT whose mapping and filtering behaviours the test
 * sets. Each Binding call is counted and its destination recorded. Depending on the settings, the
 * call is then lost, refused with error 420, dropped by the filter, or answered with a mapped
 * endpoint derived from the destination. Hairpin records how many Binding calls preceded it. This
 * lets the tests check the behaviours found, that hairpinning comes last, and what is reported as
 * unknown.
 */
#include "diagnosis/nat_discovery.h"

#include "diagnosis/verdict.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

using diagnosis::NatBehaviour;
using stun::Endpoint;

// The primary and alternate endpoints differ in both the last address byte and the port, so a
// change request can toggle either one independently.
constexpr Endpoint kLocal{{192, 168, 77, 10}, 50000};
constexpr Endpoint kPrimary{{203, 0, 113, 10}, 3478};
constexpr Endpoint kAlternate{{203, 0, 113, 11}, 3479};

// A STUN server with two addresses behind which sits a NAT of the given behaviours: the
// mapping picks the outside port by destination, the filter lets an answer in only from where
// the socket has sent before, as far as the behaviour asks.
class SimulatedNat final : public diagnosis::StunExchange {
public:
    NatBehaviour mapping = NatBehaviour::EndpointIndependent;
    NatBehaviour filtering = NatBehaviour::EndpointIndependent;
    bool namesOtherAddress = true;
    bool refusesChanges = false;
    // 0 loses every request; 2 answers only the first two.
    int loseFrom = -1;  // requests from this one on get no answer (counting from 0)
    int requests = 0;
    bool hairpins = false;
    int requestsBeforeHairpin = -1;  // -1: hairpinning not tried

    // Requires the hairpin to target the mapping seen through kPrimary, and records how many
    // Binding calls came before it.
    std::optional<bool> Hairpin(Endpoint mapped) override {
        EXPECT_EQ(mapped, MappedFor(kPrimary)) << "sent to the address the server saw";
        requestsBeforeHairpin = requests;
        return hairpins;
    }

    std::optional<stun::BindingAnswer> Binding(Endpoint to, stun::ChangeRequest change,
                                               Endpoint from) override {
        // The destination is recorded before any loss or refusal, so even a request that gets no
        // answer counts as a datagram sent, for the filter's purposes.
        const int index = requests++;
        contacted_.insert(to);
        if (loseFrom >= 0 && index >= loseFrom)
            return std::nullopt;
        if (refusesChanges && (change.address || change.port)) {
            stun::BindingAnswer error;
            error.errorCode = 420;
            error.reason = "Unknown Attribute";
            return error;
        }
        Endpoint source = to;
        if (change.address)
            source.address =
                source.address == kPrimary.address ? kAlternate.address : kPrimary.address;
        if (change.port)
            source.port = source.port == kPrimary.port ? kAlternate.port : kPrimary.port;
        // DiscoverNat must pass, as from, the sender the answer will really come from, including
        // after a change request.
        EXPECT_EQ(diagnosis::EndpointText(from), diagnosis::EndpointText(source))
            << "the answer would be dropped as coming from the wrong sender";
        if (!FilterLetsIn(source))
            return std::nullopt;
        stun::BindingAnswer answer;
        answer.success = true;
        // The mapping depends only on the destination, never on the changed source.
        answer.mapped = {stun::AddressFamily::IPv4, MappedFor(to)};
        if (namesOtherAddress)
            answer.other = {stun::AddressFamily::IPv4, kAlternate};
        return answer;
    }

    // None returns kLocal itself, meaning no translation. AddressDependent gives 40000 plus the
    // last address byte: 40010 for the primary address, 40011 for the alternate, whatever the
    // port. AddressAndPortDependent also adds the port's last digit: 40108 for kPrimary, 40119 for
    // kAlternate, 40109 for the primary address on port 3479. Every other behaviour maps to 40000.
    Endpoint MappedFor(Endpoint to) const {
        switch (mapping) {
            case NatBehaviour::None:
                return kLocal;
            case NatBehaviour::AddressDependent:
                return {{198, 51, 100, 20}, static_cast<uint16_t>(40000 + to.address[3])};
            case NatBehaviour::AddressAndPortDependent:
                return {{198, 51, 100, 20},
                        static_cast<uint16_t>(40000 + to.address[3] * 10 + to.port % 10)};
            default:
                return {{198, 51, 100, 20}, 40000};
        }
    }

private:
    // AddressDependent admits any source whose address was ever contacted. AddressAndPortDependent
    // needs the exact endpoint. Every other behaviour admits all sources.
    bool FilterLetsIn(Endpoint source) const {
        switch (filtering) {
            case NatBehaviour::AddressDependent:
                for (const Endpoint& sent : contacted_) {
                    if (sent.address == source.address)
                        return true;
                }
                return false;
            case NatBehaviour::AddressAndPortDependent:
                return contacted_.count(source) > 0;
            default:
                return true;
        }
    }

    // Gives std::set an order: address first, then port.
    struct Less {
        bool operator()(const Endpoint& a, const Endpoint& b) const {
            return std::pair(a.address, a.port) < std::pair(b.address, b.port);
        }
    };
    std::set<Endpoint, Less> contacted_;
};

TEST(NatDiscovery, TellsEachMappingAndFilteringBehaviour) {
    const NatBehaviour kinds[] = {NatBehaviour::EndpointIndependent, NatBehaviour::AddressDependent,
                                  NatBehaviour::AddressAndPortDependent};
    // Mapping also runs over None, while filtering runs over the three NAT kinds only.
    for (NatBehaviour mapping : {NatBehaviour::None, kinds[0], kinds[1], kinds[2]}) {
        for (NatBehaviour filtering : kinds) {
            SimulatedNat nat;
            nat.mapping = mapping;
            nat.filtering = filtering;
            const diagnosis::NatDiscovery found = diagnosis::DiscoverNat(nat, kPrimary, kLocal);
            const std::string what = std::string(diagnosis::NatBehaviourName(mapping)) + " / " +
                                     std::string(diagnosis::NatBehaviourName(filtering));
            EXPECT_TRUE(found.reached) << what;
            EXPECT_EQ(found.mapping, mapping) << what;
            // Without a NAT, letting every sender in is the open internet: no filter.
            const bool open =
                mapping == NatBehaviour::None && filtering == NatBehaviour::EndpointIndependent;
            EXPECT_EQ(found.filtering, open ? NatBehaviour::None : filtering) << what;
            ASSERT_TRUE(found.mapped.has_value()) << what;
            EXPECT_EQ(*found.mapped, nat.MappedFor(kPrimary)) << what;
        }
    }
}

// Hairpinning is tried behind a NAT only, after every Binding request: its datagram to the
// mapped address must not open the filter before the filtering tests.
TEST(NatDiscovery, TriesHairpinningLastAndBehindANatOnly) {
    for (bool hairpins : {false, true}) {
        SimulatedNat nat;
        nat.hairpins = hairpins;
        const diagnosis::NatDiscovery found = diagnosis::DiscoverNat(nat, kPrimary, kLocal);
        EXPECT_EQ(found.hairpinning, hairpins);
        // Equal counts mean no Binding request followed the hairpin.
        EXPECT_EQ(nat.requestsBeforeHairpin, nat.requests);
    }
    // Without a NAT, Hairpin is never called, so its counter stays at -1 and the result is empty.
    SimulatedNat none;
    none.mapping = NatBehaviour::None;
    EXPECT_EQ(diagnosis::DiscoverNat(none, kPrimary, kLocal).hairpinning, std::nullopt);
    EXPECT_EQ(none.requestsBeforeHairpin, -1);
}

TEST(NatDiscovery, SaysWhatItCouldNotTell) {
    struct Case {
        const char* what;
        void (*setUp)(SimulatedNat&);
        bool reached;
        NatBehaviour mapping;
        NatBehaviour filtering;
    };
    // With loseFrom = 2, only the first two Binding requests are answered. The expected result is
    // an unknown mapping but endpoint-independent filtering. A server that refuses changes expects
    // the reverse pair of known and unknown.
    const Case cases[] = {
        {"no answer at all", [](SimulatedNat& n) { n.loseFrom = 0; }, false, NatBehaviour::Unknown,
         NatBehaviour::Unknown},
        {"a server with one address", [](SimulatedNat& n) { n.namesOtherAddress = false; }, true,
         NatBehaviour::Unknown, NatBehaviour::Unknown},
        {"a server that cannot change its address",
         [](SimulatedNat& n) { n.refusesChanges = true; }, true, NatBehaviour::EndpointIndependent,
         NatBehaviour::Unknown},
        {"the alternate address never answers", [](SimulatedNat& n) { n.loseFrom = 2; }, true,
         NatBehaviour::Unknown, NatBehaviour::EndpointIndependent},
    };
    for (const Case& c : cases) {
        SimulatedNat nat;
        c.setUp(nat);
        const diagnosis::NatDiscovery found = diagnosis::DiscoverNat(nat, kPrimary, kLocal);
        EXPECT_EQ(found.reached, c.reached) << c.what;
        EXPECT_EQ(found.mapping, c.mapping) << c.what;
        EXPECT_EQ(found.filtering, c.filtering) << c.what;
        // Every case that leaves something unknown must also leave at least one note saying so.
        EXPECT_FALSE(found.notes.empty()) << c.what;
    }
}

}  // namespace
