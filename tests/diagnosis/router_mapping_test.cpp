// The diagnosis's router against a scripted gateway on loopback: how it is found, its external
// address, and above all that every mapping it adds is deleted again on every way out.
#include "diagnosis/router_mapping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../upnp/fake_gateway.h"
#include "diagnosis/run_diagnosis.h"
#include "support/test_sockets.h"

namespace {

using diagnosis::RouterPorts;
using MapResult = RouterPorts::MapResult;

// Only a search for this service type gets an answer from the fake gateway set up below; any other
// search target gets an empty reply.
constexpr char kIpService[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Builds an HTTP 500 answer carrying a UPnP fault with the given errorCode. The rows below pair
// 501 with a refused UDP add, 718 with a taken port and 725 with a router that wants a lease of 0.
std::string Fault(int code) {
    return FakeGateway::HttpAnswer(
        "500 Internal Server Error",
        "<?xml version=\"1.0\"?>\r\n<s:Envelope><s:Body><s:Fault><detail><UPnPError>"
        "<errorCode>" +
            std::to_string(code) +
            "</errorCode></UPnPError></detail></s:Fault></s:Body></s:Envelope>\r\n");
}

// Matches a SOAP request by the action name between '#' and a closing quote in the raw text, and
// by a protocol field starting with `protocol`. The default empty string matches any protocol,
// since find("") returns 0.
bool Asks(const FakeGateway::Request& r, const char* action, const char* protocol = "") {
    return r.raw.find(std::string("#") + action + "\"") != std::string::npos &&
           r.protocol.find(protocol) == 0;
}

// Each test gets one fake gateway on loopback, surroundings that send the search and the route
// lookup to it, and notes_ to collect what FindRouter and the router report.
class RouterMappingTest : public testing::Test {
protected:
    void SetUp() override {
        // ListenForSearches yields 0 when it cannot listen; the ASSERT ends SetUp before any test
        // uses a port of 0.
        const uint16_t searchPort = gateway_.ListenForSearches("127.0.0.1");
        ASSERT_NE(searchPort, 0);
        // One reply per search round, for the service the description lists.
        gateway_.SetSearchReply([this](const std::string& st) {
            return st == kIpService ? FakeGateway::IgdReply(st, "127.0.0.1", gateway_.HttpPort())
                                    : std::string();
        });
        // Group, search and gateway addresses all name loopback, and both ports name the fake's
        // search listener, so whichever way the search is sent it reaches the fake gateway.
        surroundings_.groupAddress = "127.0.0.1";
        surroundings_.groupPort = searchPort;
        surroundings_.gatewayPort = searchPort;
        surroundings_.searchAddress = "127.0.0.1";
        platform::RouteEntry route;
        route.interface = "lo";
        route.flags = 0x3;
        route.gateway = htonl(INADDR_LOOPBACK);
        surroundings_.readRoutes = [route] { return std::vector<platform::RouteEntry>{route}; };
        surroundings_.searchWaitMs = 1000;
        // Bounds each exchange with the gateway at 500 ms; the "UDP answered too late" row delays
        // its answer by 1500 ms, well past it.
        surroundings_.exchangeBoundMs = 500;
    }

    // Uses EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT;
    // callers repeat the check with ASSERT_NE before they use the router.
    std::unique_ptr<RouterPorts> Find() {
        std::unique_ptr<RouterPorts> router = diagnosis::FindRouter(surroundings_, notes_);
        EXPECT_NE(router, nullptr) << Notes();
        return router;
    }
    // Joins the notes one per line, for failure messages.
    std::string Notes() const {
        std::string text;
        for (const std::string& note : notes_)
            text += note + "\n";
        return text;
    }
    // The mapping actions the gateway was asked for, in order: "Add TCP", "Delete UDP"...
    std::vector<std::string> MappingKinds() const {
        std::vector<std::string> kinds;
        for (const std::string& kind : gateway_.Kinds()) {
            // Drops GET requests and entries listed as "?", leaving only the mapping actions that
            // the order checks compare.
            if (kind != "GET" && kind != "?")
                kinds.push_back(kind);
        }
        return kinds;
    }

    FakeGateway gateway_;
    diagnosis::RouterSurroundings surroundings_;
    // Shared by FindRouter and every router call within a test; the loops below clear it for each
    // row.
    std::vector<std::string> notes_;
};

TEST_F(RouterMappingTest, FindsTheGatewayAndAsksItsExternalAddress) {
    gateway_.SetQuirk(
        [](const FakeGateway::Request& r, size_t) -> std::optional<FakeGateway::Answer> {
            if (!Asks(r, "GetExternalIPAddress"))
                return std::nullopt;
            return FakeGateway::Answer{FakeGateway::HttpAnswer(
                "200 OK",
                "<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>"
                "100.64.3.9</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body>"
                "</s:Envelope>")};
        });
    const std::unique_ptr<RouterPorts> router = Find();
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->LocalAddress(), "127.0.0.1");
    EXPECT_EQ(router->ExternalAddress(notes_), "100.64.3.9");
    const std::vector<FakeGateway::Request> requests = gateway_.Requests();
    // Exactly two HTTP requests: the description fetch made while finding the router, then the one
    // SOAP call to the control URL. Finding the router sends nothing else over HTTP.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/rootDesc.xml");
    EXPECT_EQ(requests[1].target, "/ctl/IPConn");
}

TEST_F(RouterMappingTest, MapsBothProtocolsWithALeaseAndDeletesThemAgain) {
    const std::unique_ptr<RouterPorts> router = Find();
    ASSERT_NE(router, nullptr);
    // One MapPort call maps the port for both TCP and UDP, each to the router's local address on
    // the same internal port.
    EXPECT_EQ(router->MapPort(20001, notes_), MapResult::Mapped) << Notes();
    EXPECT_EQ(gateway_.Mappings(), (std::set<std::string>{"TCP 20001", "UDP 20001"}));
    EXPECT_EQ(gateway_.Added(),
              (std::vector<std::string>{"TCP 20001 127.0.0.1:20001 LinkSurvey diagnosis",
                                        "UDP 20001 127.0.0.1:20001 LinkSurvey diagnosis"}));
    for (const FakeGateway::Request& r : gateway_.Requests()) {
        if (Asks(r, "AddPortMapping")) {
            // Each add asks for a lease of 600, counted in seconds as UPnP counts it.
            EXPECT_NE(r.raw.find("<NewLeaseDuration>600</NewLeaseDuration>"), std::string::npos);
        }
    }
    router->DeleteMappings(notes_);
    EXPECT_TRUE(gateway_.Mappings().empty());
    // Deletes run in the reverse order of the adds.
    EXPECT_EQ(MappingKinds(),
              (std::vector<std::string>{"Add TCP", "Add UDP", "Delete UDP", "Delete TCP"}));
    // A clean map-and-delete leaves no notes.
    EXPECT_TRUE(notes_.empty()) << Notes();
}

TEST_F(RouterMappingTest, RouterGoneDeletesWhatItMapped) {
    std::unique_ptr<RouterPorts> router = Find();
    ASSERT_NE(router, nullptr);
    ASSERT_EQ(router->MapPort(20001, notes_), MapResult::Mapped);
    // Destroying the router without calling DeleteMappings still removes both mappings.
    router.reset();
    EXPECT_TRUE(gateway_.Mappings().empty());
}

// A mapping that fails half-way leaves nothing behind: the TCP one added before the UDP one
// failed, and an add that went out but was answered too late or never (the router may have
// applied it). An add the router refused is not deleted: the port it named may be forwarded
// to another computer, and a delete names only the port.
TEST_F(RouterMappingTest, MappingThatFailsHalfWayIsUndone) {
    // One case: the gateway's misbehaviour, given either as a quirk that answers a request or as a
    // delay before answering, together with the result MapPort must give and the mapping actions
    // expected in order.
    struct Row {
        const char* name;
        FakeGateway::Quirk quirk;
        FakeGateway::Delay delay;
        MapResult result;
        std::vector<std::string> kinds;
    };
    const Row rows[] = {
        {"UDP refused",
         [](const FakeGateway::Request& r, size_t) -> std::optional<FakeGateway::Answer> {
             // The UDP add is refused with 501. The TCP mapping already added is deleted; the
             // refused UDP one is not.
             if (Asks(r, "AddPortMapping", "UDP"))
                 return FakeGateway::Answer{Fault(501)};
             return std::nullopt;
         },
         nullptr,
         MapResult::Refused,
         {"Add TCP", "Add UDP", "Delete TCP"}},
        {"UDP answered too late",
         nullptr,
         [](const FakeGateway::Request& r) -> uint32_t {
             // A 1500 ms delay on the UDP add outlasts exchangeBoundMs of 500, so MapPort gives up
             // and deletes the UDP mapping as well as the TCP one.
             return Asks(r, "AddPortMapping", "UDP") ? 1500 : 0;
         },
         MapResult::Refused,
         {"Add TCP", "Add UDP", "Delete UDP", "Delete TCP"}},
        {"UDP never answered",
         [](const FakeGateway::Request& r, size_t) -> std::optional<FakeGateway::Answer> {
             if (Asks(r, "AddPortMapping", "UDP"))
                 return FakeGateway::Answer{"", true};
             return std::nullopt;
         },
         nullptr,
         MapResult::Refused,
         {"Add TCP", "Add UDP", "Delete UDP", "Delete TCP"}},
        {"TCP port taken",
         [](const FakeGateway::Request& r, size_t) -> std::optional<FakeGateway::Answer> {
             if (Asks(r, "AddPortMapping"))
                 return FakeGateway::Answer{Fault(718)};
             return std::nullopt;
         },
         nullptr,
         MapResult::PortTaken,
         {"Add TCP"}},
    };
    for (const Row& row : rows) {
        // A fresh gateway for each row keeps each row's records separate. The surroundings' ports
        // are pointed at it, while gateway_ from SetUp stays idle.
        FakeGateway gateway;
        const uint16_t searchPort = gateway.ListenForSearches("127.0.0.1");
        surroundings_.groupPort = searchPort;
        surroundings_.gatewayPort = searchPort;
        gateway.SetQuirk(row.quirk);
        gateway.SetAnswerDelay(row.delay);
        // Cleared for each row, so the check on notes below sees only this row's notes.
        notes_.clear();
        std::unique_ptr<RouterPorts> router = diagnosis::FindRouter(surroundings_, notes_);
        ASSERT_NE(router, nullptr) << row.name << ": " << Notes();
        EXPECT_EQ(router->MapPort(20001, notes_), row.result) << row.name;
        EXPECT_TRUE(gateway.Mappings().empty()) << row.name;
        std::vector<std::string> kinds;
        for (const std::string& kind : gateway.Kinds()) {
            // Only GET is filtered here, unlike in MappingKinds, so any other kind would show up
            // in the comparison.
            if (kind != "GET")
                kinds.push_back(kind);
        }
        EXPECT_EQ(kinds, row.kinds) << row.name;
        // Every failing way out leaves at least one note.
        EXPECT_FALSE(notes_.empty()) << row.name;
    }
}

// A router that takes only permanent mappings is asked again with a lease of 0.
TEST_F(RouterMappingTest, OnlyPermanentLeasesAreAskedForAgainWithoutALease) {
    gateway_.SetQuirk([](const FakeGateway::Request& r,
                         size_t) -> std::optional<FakeGateway::Answer> {
        // Refuses with 725 any add whose lease is not 0, so each protocol is added twice: first
        // with the lease, then with 0.
        if (Asks(r, "AddPortMapping") && r.raw.find("<NewLeaseDuration>0<") == std::string::npos)
            return FakeGateway::Answer{Fault(725)};
        return std::nullopt;
    });
    const std::unique_ptr<RouterPorts> router = Find();
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->MapPort(20001, notes_), MapResult::Mapped) << Notes();
    EXPECT_EQ(gateway_.Mappings(), (std::set<std::string>{"TCP 20001", "UDP 20001"}));
    router->DeleteMappings(notes_);
    EXPECT_TRUE(gateway_.Mappings().empty());
    EXPECT_EQ(MappingKinds(), (std::vector<std::string>{"Add TCP", "Add TCP", "Add UDP", "Add UDP",
                                                        "Delete UDP", "Delete TCP"}));
}

// No gateway, a silent one, or a reply from an address that is no gateway: no router, soon.
TEST_F(RouterMappingTest, NoUsableReplyMeansNoRouter) {
    // One case: whether a route to a gateway is read, the search reply, and a piece of text the
    // notes must contain.
    struct Row {
        const char* name;
        bool routes;
        FakeGateway::SearchReply reply;
        const char* note;
    };
    // Read before the rows so the lambda can capture the port by value.
    const uint16_t http = gateway_.HttpPort();
    const Row rows[] = {
        {"silent", true, [](const std::string&) { return std::string(); }, "no gateway answered"},
        {"another device's location", true,
         [http](const std::string& st) { return FakeGateway::IgdReply(st, "127.0.0.2", http); },
         "turned away"},
        {"no default gateway", false, nullptr, "no default gateway"},
    };
    for (const Row& row : rows) {
        // Rows run in order on shared fixture state. The routes are emptied only in the last row,
        // and that row sets no reply, so it keeps the "another device's location" reply.
        if (!row.routes)
            surroundings_.readRoutes = [] { return std::vector<platform::RouteEntry>{}; };
        if (row.reply)
            gateway_.SetSearchReply(row.reply);
        // A 300 ms search wait leaves room under the 2-second bound below for every step of a row.
        surroundings_.searchWaitMs = 300;
        notes_.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(diagnosis::FindRouter(surroundings_, notes_), nullptr) << row.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << row.name;
        EXPECT_NE(Notes().find(row.note), std::string::npos) << row.name << ": " << Notes();
    }
    // None of the cases led to a mapping action.
    EXPECT_TRUE(MappingKinds().empty());
}

// The diagnosis with this router and a proof that fails: the mapping was in place while the
// proof ran, and is gone after it.
TEST_F(RouterMappingTest, DiagnosisDeletesTheMappingAfterAFailedProof) {
    // Its Listen always succeeds. Run records the gateway's mappings at that moment and reports
    // neither TCP nor UDP as reached.
    class FailingProof final : public diagnosis::OutsideProof {
    public:
        FailingProof(FakeGateway& gateway, std::set<std::string>& seen)
            : gateway_(gateway), seen_(seen) {}
        bool Listen(uint16_t, std::string*) override { return true; }
        diagnosis::ProofOutcome Run() override {
            seen_ = gateway_.Mappings();
            return {false, false, {"nothing came"}};
        }

    private:
        FakeGateway& gateway_;
        std::set<std::string>& seen_;
    };
    std::set<std::string> mappedDuringTheProof;
    diagnosis::DiagnosisContext context;
    // Points the diagnosis at the fixture's fake gateway through the real FindRouter.
    context.findRouter = [this](std::vector<std::string>& notes) {
        return diagnosis::FindRouter(surroundings_, notes);
    };
    // Host and port are ignored; the proof records into mappedDuringTheProof.
    context.makeProof = [&](const std::string&,
                            uint16_t) -> std::unique_ptr<diagnosis::OutsideProof> {
        return std::make_unique<FailingProof>(gateway_, mappedDuringTheProof);
    };
    // A run whose only check passed the network check, which is enough for the diagnosis to go on
    // to the router and the proof.
    const RunRecord record{{"line"}, {{"network", CHECK_NETWORK_OK, true}}};
    const diagnosis::Findings f = diagnosis::RunDiagnosis(record, context);
    EXPECT_EQ(f.reachable.port, 20000);  // the run's test port for 127.0.0.1
    EXPECT_EQ(f.reachable.tcp, false);
    // Both protocols were mapped while Run was executing.
    EXPECT_EQ(mappedDuringTheProof, (std::set<std::string>{"TCP 20000", "UDP 20000"}));
    EXPECT_TRUE(gateway_.Mappings().empty());
    EXPECT_EQ(MappingKinds(),
              (std::vector<std::string>{"Add TCP", "Add UDP", "Delete UDP", "Delete TCP"}));
}

}  // namespace
