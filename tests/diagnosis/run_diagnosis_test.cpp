// The diagnosis after a run with its steps scripted: what it takes from the run's record, when
// it asks STUN at all, what it makes of the answer, and the order of the steps after it: the
// status document, STUN, the router, the proof from outside on a port mapped for it or named
// by hand.
#include "diagnosis/run_diagnosis.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using diagnosis::DiagnosisContext;
using diagnosis::Findings;
using diagnosis::NatBehaviour;
using diagnosis::NatDiscovery;

// Scripts the STUN step: every discovery returns `answer` and records the server it asked as
// "host:port". `own` is what the diagnosis gets as this computer's addresses.
struct ScriptedStun {
    NatDiscovery answer;
    std::vector<std::string> asked;  // "host:port" per discovery
    // No test's mapped address equals this default, so only the no-NAT test, which replaces the
    // list, sees its own address come back.
    std::vector<std::string> own = {"192.168.1.10"};

    // Its lambdas capture this, so the ScriptedStun has to outlive every run that is given this
    // context.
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

// Every record has the same two log lines, the second a single space, so the copy of the log can
// be checked verbatim.
RunRecord Record(std::vector<CheckRecord> checks) {
    return {{"line one", " "}, std::move(checks)};
}

// The passing network check is what counts as connected; the passing p2p checks make the relay
// count as reached.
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

    // Exactly one discovery, against the context's STUN host and port.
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
    // STUN's notes pass through into the findings' notes.
    EXPECT_EQ(f.notes, (std::vector<std::string>{"why"}));
    // No router's address yet to compare with: the layers cannot be counted.
    EXPECT_FALSE(f.nat.layers.has_value());
    // The context has no status, router or proof steps, so reachability and server status stay
    // unset.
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
    // answer.reached keeps its default of false; only the notes are scripted.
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
    // Each P2P check carries the relay-unreachable code.
    const std::vector<CheckRecord> unreachable = {{"network", CHECK_NETWORK_OK, true},
                                                  {"p2p_1", CHECK_RELAY_UNREACHABLE, false},
                                                  {"p2p_2", CHECK_RELAY_UNREACHABLE, false},
                                                  {"p2p_3", CHECK_RELAY_UNREACHABLE, false}};
    EXPECT_FALSE(diagnosis::RunDiagnosis(Record(unreachable), stun.Context()).relayReached);
    std::vector<CheckRecord> echoFailed = unreachable;
    // One check that failed with a different code is enough for the relay to count as reached.
    echoFailed[2] = {"p2p_2", CHECK_P2P2_FAILED, false};
    EXPECT_TRUE(diagnosis::RunDiagnosis(Record(echoFailed), stun.Context()).relayReached);
}

// Every step after STUN as a stand-in that writes what it is asked into one journal.
struct ScriptedSteps {
    // Every scripted step appends one entry here, so the tests compare the whole order of calls.
    std::vector<std::string> journal;
    bool routerFound = true;
    // Equal to the mapped address in the first steps test, which gives one layer; a different
    // value gives two.
    std::optional<std::string> external = "203.0.113.5";
    std::string local = "192.168.1.10";
    // Per port: how the router answers a mapping, how the listen goes.
    std::map<uint16_t, diagnosis::RouterPorts::MapResult> mapAnswers;
    // Ports on which Listen fails, as if they were in use on this computer.
    std::set<uint16_t> portsInUse;
    // drawPort hands these out front first and returns 0 once they are used up.
    std::vector<uint16_t> drawn = {50001, 50002};
    // Scripted outcome: TCP reached, UDP not, with one note.
    diagnosis::ProofOutcome proof{true, false, {"datagram lost"}};

    class Router final : public diagnosis::RouterPorts {
    public:
        explicit Router(ScriptedSteps& s) : s_(s) {}
        // Journals its own destruction, so the tests can see that the router is dropped at the end
        // of the diagnosis, after its mappings are deleted.
        ~Router() override { s_.journal.push_back("router gone"); }
        std::string LocalAddress() const override { return s_.local; }
        std::optional<std::string> ExternalAddress(std::vector<std::string>&) override {
            s_.journal.push_back("external address");
            return s_.external;
        }
        MapResult MapPort(uint16_t port, std::vector<std::string>&) override {
            s_.journal.push_back("map " + std::to_string(port));
            const auto it = s_.mapAnswers.find(port);
            return it == s_.mapAnswers.end() ? MapResult::Mapped : it->second;
        }
        void DeleteMappings(std::vector<std::string>&) override {
            s_.journal.push_back("delete mappings");
        }

    private:
        ScriptedSteps& s_;
    };

    class Proof final : public diagnosis::OutsideProof {
    public:
        explicit Proof(ScriptedSteps& s) : s_(s) {}
        bool Listen(uint16_t port, std::string* why) override {
            s_.journal.push_back("listen " + std::to_string(port));
            *why = "in use";
            return s_.portsInUse.count(port) == 0;
        }
        diagnosis::ProofOutcome Run() override {
            s_.journal.push_back("proof");
            return s_.proof;
        }

    private:
        ScriptedSteps& s_;
    };

    // Builds on the STUN context and adds scripted status, router, proof and port steps. They all
    // capture this, so ScriptedSteps must outlive the run.
    DiagnosisContext Context(ScriptedStun& stun) {
        DiagnosisContext context = stun.Context();
        context.statusUrl = "http://status.test/status";
        context.callbackHost = "callback.test";
        context.callbackPort = 8081;
        context.fetchStatus = [this](const std::string& url, std::vector<std::string>&) {
            journal.push_back("status " + url);
            // The status document is always read and lists two roles.
            return diagnosis::ServerHealth{true, {{"home", true}, {"relay", false}}};
        };
        // The STUN step is wrapped so that "stun" lands in the same journal in order; the earlier
        // function is copied into the new lambda.
        const auto discover = context.discoverNat;
        context.discoverNat = [this, discover](const std::string& host, uint16_t port) {
            journal.push_back("stun");
            return discover(host, port);
        };
        context.findRouter =
            [this](std::vector<std::string>& notes) -> std::unique_ptr<diagnosis::RouterPorts> {
            journal.push_back("find router");
            if (!routerFound) {
                notes.push_back("no router");
                return nullptr;
            }
            return std::make_unique<Router>(*this);
        };
        context.makeProof = [this](const std::string& host,
                                   uint16_t port) -> std::unique_ptr<diagnosis::OutsideProof> {
            // Journals the callback server that the proof will use.
            journal.push_back("proof by " + host + ":" + std::to_string(port));
            return std::make_unique<Proof>(*this);
        };
        context.drawPort = [this] {
            // Returns 0 when no drawn port is left.
            const uint16_t port = drawn.empty() ? 0 : drawn.front();
            if (!drawn.empty())
                drawn.erase(drawn.begin());
            return port;
        };
        return context;
    }
};

using Journal = std::vector<std::string>;

TEST(RunDiagnosisSteps, StatusThenStunThenRouterThenTheProofOnTheMappedPort) {
    ScriptedStun stun;
    stun.answer.reached = true;
    stun.answer.mapping = NatBehaviour::EndpointIndependent;
    stun.answer.mapped = stun::Endpoint{{203, 0, 113, 5}, 40123};
    ScriptedSteps steps;
    // The proof is made before any port is chosen, and each port is listened on here before the
    // router is asked to map it. DeleteMappings is expected twice before the router is dropped, so
    // a router has to accept a second call.
    const Findings f = diagnosis::RunDiagnosis(Record(kPassedRun), steps.Context(stun));

    // The mapping is the run's test port for 192.168.1.10, held while the proof runs.
    EXPECT_EQ(steps.journal,
              (Journal{"status http://status.test/status", "stun", "find router",
                       "external address", "proof by callback.test:8081", "listen 20009",
                       "map 20009", "proof", "delete mappings", "delete mappings", "router gone"}));
    EXPECT_TRUE(f.servers.statusRead);
    EXPECT_EQ(f.servers.roles.size(), 2u);
    // The router's answer to ExternalAddress is reported as the UPnP external address.
    EXPECT_EQ(f.nat.upnpExternalAddress, "203.0.113.5");
    EXPECT_EQ(f.nat.layers, 1);  // the router's outside is what STUN saw
    EXPECT_EQ(f.reachable.port, 20009);
    // tcp and udp come from the scripted proof outcome, and its note is the only note.
    EXPECT_EQ(f.reachable.tcp, true);
    EXPECT_EQ(f.reachable.udp, false);
    EXPECT_EQ(f.notes, (std::vector<std::string>{"datagram lost"}));
}

TEST(RunDiagnosisSteps, RouterBehindCarrierGradeNatCountsTwoLayers) {
    ScriptedStun stun;
    stun.answer.reached = true;
    stun.answer.mapped = stun::Endpoint{{203, 0, 113, 5}, 40123};
    ScriptedSteps steps;
    steps.external = "100.64.12.7";
    const Findings f = diagnosis::RunDiagnosis(Record(kPassedRun), steps.Context(stun));
    EXPECT_EQ(f.nat.layers, 2);
    EXPECT_TRUE(f.nat.cgnat);
}

// A port forwarded by hand is proved as it is: the router is still asked for its address, but
// nothing is mapped.
TEST(RunDiagnosisSteps, PortNamedByHandIsProvedWithoutAMapping) {
    ScriptedStun stun;
    ScriptedSteps steps;
    DiagnosisContext context = steps.Context(stun);
    // A port named by hand: the journal shows listen 4662 and the proof but no map call, and
    // DeleteMappings is called only once.
    context.port = 4662;
    const Findings f = diagnosis::RunDiagnosis(Record(kPassedRun), context);
    EXPECT_EQ(steps.journal, (Journal{"status http://status.test/status", "stun", "find router",
                                      "external address", "proof by callback.test:8081",
                                      "listen 4662", "proof", "delete mappings", "router gone"}));
    EXPECT_EQ(f.reachable.port, 4662);
    EXPECT_EQ(f.reachable.tcp, true);

    // Without a router at all, too; a port that cannot be listened on is not proved.
    ScriptedSteps alone;
    // No router, and the named port is busy: the listen fails, so no proof runs and the port is
    // reported as 0.
    alone.routerFound = false;
    alone.portsInUse = {4662};
    const Findings g = diagnosis::RunDiagnosis(Record(kPassedRun), alone.Context(stun));
    EXPECT_EQ(g.reachable.port, 0);
    EXPECT_FALSE(g.reachable.tcp.has_value());
    // Without a router there is no UPnP external address.
    EXPECT_FALSE(g.nat.upnpExternalAddress.has_value());
}

TEST(RunDiagnosisSteps, NoRouterAndNoPortNamedRunsNoProof) {
    ScriptedStun stun;
    ScriptedSteps steps;
    steps.routerFound = false;
    const Findings f = diagnosis::RunDiagnosis(Record(kPassedRun), steps.Context(stun));
    // With neither a router nor a named port, nothing is listened on or proved, though the proof
    // object is still made.
    EXPECT_EQ(steps.journal, (Journal{"status http://status.test/status", "stun", "find router",
                                      "proof by callback.test:8081"}));
    EXPECT_FALSE(f.reachable.tcp.has_value());
    EXPECT_FALSE(f.reachable.udp.has_value());
    // The router step's note comes first.
    EXPECT_EQ(f.notes.front(), "no router");
}

// A port in use here, or taken at the router, gives way to a drawn one; a router that maps
// nothing ends the tries.
TEST(RunDiagnosisSteps, PortsInUseOrTakenGiveWayToDrawnOnes) {
    ScriptedStun stun;
    ScriptedSteps steps;
    steps.portsInUse = {20009};
    steps.mapAnswers[50001] = diagnosis::RouterPorts::MapResult::PortTaken;
    // 20009 is busy here, so the first drawn port, 50001, is tried. The router reports it taken,
    // so 50002 is drawn, listened on and mapped, and the proof runs on it.
    const Findings f = diagnosis::RunDiagnosis(Record(kPassedRun), steps.Context(stun));
    EXPECT_EQ(steps.journal,
              (Journal{"status http://status.test/status", "stun", "find router",
                       "external address", "proof by callback.test:8081", "listen 20009",
                       "listen 50001", "map 50001", "listen 50002", "map 50002", "proof",
                       "delete mappings", "delete mappings", "router gone"}));
    EXPECT_EQ(f.reachable.port, 50002);

    ScriptedSteps refusing;
    // The router refuses 20009: no port is drawn and no proof runs, yet the mappings are still
    // deleted once before the router goes.
    refusing.mapAnswers[20009] = diagnosis::RouterPorts::MapResult::Refused;
    const Findings g = diagnosis::RunDiagnosis(Record(kPassedRun), refusing.Context(stun));
    EXPECT_EQ(refusing.journal,
              (Journal{"status http://status.test/status", "stun", "find router",
                       "external address", "proof by callback.test:8081", "listen 20009",
                       "map 20009", "delete mappings", "router gone"}));
    EXPECT_FALSE(g.reachable.tcp.has_value());
}

TEST(RunDiagnosisSteps, NoConnectionTakesNoStep) {
    ScriptedStun stun;
    ScriptedSteps steps;
    const Findings f = diagnosis::RunDiagnosis(Record({{"network", CHECK_NETWORK_FAILED, false}}),
                                               steps.Context(stun));
    // With the network check failed no step runs at all, not even the status read.
    EXPECT_TRUE(steps.journal.empty());
    EXPECT_FALSE(f.servers.statusRead);
}

}  // namespace
