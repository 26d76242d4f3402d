// The diagnosis after a run with its STUN discovery scripted: what it takes from the run's
// record, when it asks STUN at all, and what it makes of the answer.
#include "diagnosis/run_diagnosis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using diagnosis::DiagnosisContext;
using diagnosis::Findings;
using diagnosis::NatBehaviour;
using diagnosis::NatDiscovery;

struct ScriptedStun {
    NatDiscovery answer;
    std::vector<std::string> asked;  // "host:port" per discovery
    std::vector<std::string> own = {"192.168.1.10"};

    DiagnosisContext Context() {
        DiagnosisContext context;
        context.stunHost = "stun.test";
        context.stunPort = 3478;
        context.discoverNat = [this](const std::string& host, uint16_t port) {
            asked.push_back(host + ":" + std::to_string(port));
            return answer;
        };
        context.ownAddresses = [this] { return own; };
        return context;
    }
};

RunRecord Record(std::vector<CheckRecord> checks) {
    return {{"line one", " "}, std::move(checks)};
}

const std::vector<CheckRecord> kPassedRun = {{"network", CHECK_NETWORK_OK, true},
                                             {"tracker_udp", CHECK_UDP_OK, true},
                                             {"p2p_1", CHECK_P2P1_OK, true},
                                             {"p2p_2", CHECK_P2P2_OK, true},
                                             {"p2p_3", CHECK_P2P3_OK, true}};

TEST(RunDiagnosis, TakesTheRunsLogAndChecksAndTheStunFindings) {
    ScriptedStun stun;
    stun.answer.reached = true;
    stun.answer.mapping = NatBehaviour::EndpointIndependent;
    stun.answer.filtering = NatBehaviour::AddressDependent;
    stun.answer.mapped = stun::Endpoint{{198, 51, 100, 20}, 40123};
    stun.answer.notes = {"why"};
    const Findings f = diagnosis::RunDiagnosis(Record(kPassedRun), stun.Context());

    EXPECT_EQ(stun.asked, (std::vector<std::string>{"stun.test:3478"}));
    EXPECT_EQ(f.log, (std::vector<std::string>{"line one", " "}));
    ASSERT_EQ(f.checks.size(), kPassedRun.size());
    EXPECT_EQ(f.checks[1].name, "tracker_udp");
    EXPECT_EQ(f.checks[1].result, CHECK_UDP_OK);
    EXPECT_TRUE(f.checks[1].ok);
    EXPECT_TRUE(f.connected);
    EXPECT_TRUE(f.relayReached);
    EXPECT_TRUE(f.stunReached);
    EXPECT_EQ(f.nat.mapping, NatBehaviour::EndpointIndependent);
    EXPECT_EQ(f.nat.filtering, NatBehaviour::AddressDependent);
    EXPECT_EQ(f.nat.mappedAddress, (diagnosis::Endpoint{"198.51.100.20", 40123}));
    EXPECT_EQ(f.notes, (std::vector<std::string>{"why"}));
    // No router's address yet to compare with: the layers cannot be counted.
    EXPECT_FALSE(f.nat.layers.has_value());
    EXPECT_FALSE(f.reachable.tcp.has_value());
    EXPECT_FALSE(f.servers.statusRead);
}

TEST(RunDiagnosis, MappedAddressThatIsThisComputersOwnMeansNoNat) {
    ScriptedStun stun;
    stun.own = {"10.0.0.2", "198.51.100.20"};
    stun.answer.reached = true;
    stun.answer.mapping = NatBehaviour::None;
    stun.answer.mapped = stun::Endpoint{{198, 51, 100, 20}, 40123};
    const Findings f = diagnosis::RunDiagnosis(Record(kPassedRun), stun.Context());
    EXPECT_EQ(f.nat.layers, 0);
}

// Without a connection there is nothing to ask: no STUN request goes out.
TEST(RunDiagnosis, NoConnectionAsksNoStunServer) {
    ScriptedStun stun;
    stun.answer.reached = true;
    const Findings f =
        diagnosis::RunDiagnosis(Record({{"network", CHECK_NETWORK_FAILED, false}}), stun.Context());
    EXPECT_TRUE(stun.asked.empty());
    EXPECT_FALSE(f.connected);
    EXPECT_FALSE(f.stunReached);
    EXPECT_EQ(f.nat.mapping, NatBehaviour::Unknown);
}

TEST(RunDiagnosis, StunSilentLeavesTheNatUnknown) {
    ScriptedStun stun;
    stun.answer.notes = {"STUN: no answer"};
    const Findings f = diagnosis::RunDiagnosis(Record(kPassedRun), stun.Context());
    EXPECT_FALSE(f.stunReached);
    EXPECT_EQ(f.nat.mapping, NatBehaviour::Unknown);
    EXPECT_FALSE(f.nat.mappedAddress.has_value());
    EXPECT_EQ(f.notes, (std::vector<std::string>{"STUN: no answer"}));
}

// A relay reached is any P2P outcome but the unreachable relay's own code.
TEST(RunDiagnosis, RelayCountsAsReachedUnlessEveryP2PCheckFoundItUnreachable) {
    ScriptedStun stun;
    const std::vector<CheckRecord> unreachable = {{"network", CHECK_NETWORK_OK, true},
                                                  {"p2p_1", CHECK_RELAY_UNREACHABLE, false},
                                                  {"p2p_2", CHECK_RELAY_UNREACHABLE, false},
                                                  {"p2p_3", CHECK_RELAY_UNREACHABLE, false}};
    EXPECT_FALSE(diagnosis::RunDiagnosis(Record(unreachable), stun.Context()).relayReached);
    std::vector<CheckRecord> echoFailed = unreachable;
    echoFailed[2] = {"p2p_2", CHECK_P2P2_FAILED, false};
    EXPECT_TRUE(diagnosis::RunDiagnosis(Record(echoFailed), stun.Context()).relayReached);
}

}  // namespace
