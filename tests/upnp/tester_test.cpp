/*
 * Drives the UPnP tester, CUpnp, against the scripted loopback gateway of TesterFixture and checks
 * what it sends and what it concludes. The first group hands one search reply to the tester on the
 * test's thread, then compares the request sequence, mapped flags, result and failure notes for
 * each gateway quirk. The next group checks which local address and port a mapping names when
 * different addresses of ours face different gateways. The last group runs whole tests, search
 * passes and listener included, on scaled or recording clocks. TearDown releases the singleton, so
 * each test gets a fresh instance.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "check/check_environment.h"
#include "scaled_clock.h"
#include "support/log_recorder.h"
#include "support/recording_clock.h"
#include "tester_fixture.h"

namespace {

using Answer = FakeGateway::Answer;
using Request = FakeGateway::Request;
using Kinds = std::vector<std::string>;

// The full exchange for one reply: the description GET, then for TCP and then UDP a delete of any
// leftover, the add, and the delete that removes the test's own mapping.
const Kinds kBothSequences{"GET",        "Delete TCP", "Add TCP",   "Delete TCP",
                           "Delete UDP", "Add UDP",    "Delete UDP"};

// A SOAP fault carrying the given UPnP error code, as a gateway refusing an action answers.
std::string UpnpError(int code) {
    return FakeGateway::HttpAnswer(
        "500 Internal Server Error",
        "<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorCode>" + std::to_string(code) +
            "</errorCode></UPnPError></detail></s:Fault></s:Body></s:Envelope>\r\n");
}

// A loopback port with nobody listening: bound, read and released again.
uint16_t UnusedTcpPort() {
    // The port was free when read, so a connection to it is expected to be refused.
    return test_sockets::FreeLoopbackPort(SOCK_STREAM);
}

// ---- One reply, handled on the test's thread ----

struct ReplyCase {
    const char* name;
    FakeGateway::Quirk quirk;  // null: a plain IGD
    // Strict: a failed delete before an add ends the run instead of being passed over.
    bool strict = false;
    // HandleOneReply's return: 0 for a completed exchange, -1 when nothing answers at the
    // LOCATION, and -2 for other failures, rejected replies included.
    int result = 0;
    Kinds kinds = kBothSequences;
    bool tcpMapped = true;
    bool udpMapped = true;
    // Per-exchange bound in milliseconds, handed to exchangeBoundMs.
    uint32_t boundMs = 500;
    // File under data/descriptions, without its .http ending.
    const char* description = "igd_v1";
    const char* lateAdd = nullptr;  // the gateway applies this protocol's add, answers too late
    std::string note = {};          // what --verbose says of the failure (part of one failure note)
};

// True when any note contains part; the notes are long sentences, so rows name only a fragment.
bool HasNote(const std::vector<std::string>& notes, const std::string& part) {
    for (const std::string& note : notes) {
        if (note.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// A quirk that answers requests of one kind with fixed text, holding the connection open when
// asked. It returns nullopt for every other kind, so the fake's default answer applies.
FakeGateway::Quirk On(std::string kind, std::string answer, bool keepOpen = false) {
    return [=](const Request& r, size_t) -> std::optional<Answer> {
        if (r.kind != kind)
            return std::nullopt;
        return Answer{answer, keepOpen};
    };
}

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class SearchReplyHandlingTest : public TesterFixture,
                                public testing::WithParamInterface<ReplyCase> {};

TEST_P(SearchReplyHandlingTest, RunsTheMappingSequences) {
    const ReplyCase& c = GetParam();
    gateway_.SetQuirk(c.quirk);
    if (c.lateAdd != nullptr) {
        std::string protocol = c.lateAdd;
        // The add lands on the gateway but its answer comes three bounds later, 450 ms with a 150
        // ms bound, after the tester has given up on it.
        uint32_t late = c.boundMs * 3;
        gateway_.SetAnswerDelay([protocol, late](const Request& r) {
            return r.kind == "AddPortMapping" && r.protocol == protocol ? late : 0u;
        });
    }
    gateway_.SetDescription(
        FakeGateway::ReadDataFile(std::string("descriptions/") + c.description + ".http"));
    aim_.exchangeBoundMs = c.boundMs;
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock, c.strict);
    ASSERT_TRUE(initResult_);

    // Deliver sends the IGD reply to the tester's search socket and runs one listener turn, so the
    // whole exchange is over when it returns.
    EXPECT_EQ(Deliver(upnp, IgdReply()), c.result);
    EXPECT_EQ(gateway_.Kinds(), c.kinds);
    EXPECT_EQ(upnp.TcpMapped(), c.tcpMapped);
    EXPECT_EQ(upnp.UdpMapped(), c.udpMapped);
    // Whatever the outcome, every add that reached the gateway must have been undone by a delete.
    EXPECT_TRUE(gateway_.Mappings().empty()) << "a mapping was left on the gateway";
    const std::vector<std::string> notes = upnp.FailureNotes();
    if (!c.note.empty()) {
        EXPECT_TRUE(HasNote(notes, c.note)) << testing::PrintToString(notes);
    }
    // A successful run leaves no failure notes at all.
    if (c.result == 0) {
        EXPECT_TRUE(notes.empty()) << testing::PrintToString(notes);
    }
}

// A row keeping the default strictness, bound and description.
ReplyCase Row(const char* name, FakeGateway::Quirk quirk, int result, Kinds kinds, bool tcp,
              bool udp) {
    ReplyCase c{name, std::move(quirk)};
    c.result = result;
    c.kinds = std::move(kinds);
    c.tcpMapped = tcp;
    c.udpMapped = udp;
    return c;
}

std::vector<ReplyCase> ReplyCases() {
    std::vector<ReplyCase> rows;
    // A plain IGD answers the first delete with a 500 (no such mapping): not strict, go on.
    rows.push_back({"PlainIgdFirstDelete500GoesOn", nullptr});
    // The v2 description still yields the default sequence with both protocols mapped.
    ReplyCase v2{"IgdV2DescriptionOnly", nullptr};
    v2.description = "igd_v2";
    rows.push_back(v2);
    // Strict: the first delete's 500 ends the run before any add, so neither protocol is mapped.
    ReplyCase strict =
        Row("StrictStopsAtFirstDelete500", nullptr, -2, {"GET", "Delete TCP"}, false, false);
    strict.strict = true;
    rows.push_back(strict);
    // Once an add went out, its delete follows whatever the add's answer was.
    ReplyCase refused = Row("AddAnswerWithout200Ok", On("AddPortMapping", UpnpError(718)), -2,
                            {"GET", "Delete TCP", "Add TCP", "Delete TCP"}, false, false);
    refused.note = "AddPortMapping TCP 20000 -> 127.0.0.1:20000 at 127.0.0.1:";
    rows.push_back(refused);
    // The status line reaches a terminal: only printable ASCII of it is shown.
    ReplyCase escape = Row("AddStatusLineWithControlBytes",
                           On("AddPortMapping", "HTTP/1.1 500 \x1b[31mNo\r\n\r\n"), -2,
                           {"GET", "Delete TCP", "Add TCP", "Delete TCP"}, false, false);
    // The ESC byte shows as ? and the quoted line stops before its CRLF.
    escape.note = "answered \"HTTP/1.1 500 ?[31mNo\"";
    rows.push_back(escape);
    // TCP's add times out, yet its delete still follows, and the run stops before UDP.
    ReplyCase lateTcp = Row("TcpAddAppliedButAnsweredLate", nullptr, -2,
                            {"GET", "Delete TCP", "Add TCP", "Delete TCP"}, false, false);
    lateTcp.lateAdd = "TCP";
    lateTcp.boundMs = 150;
    lateTcp.note = "AddPortMapping TCP 20000 -> 127.0.0.1:20000 at 127.0.0.1:";
    rows.push_back(lateTcp);
    // TCP completes; UDP's add times out but its delete follows, so all seven requests go out and
    // only TCP counts as mapped.
    ReplyCase lateUdp =
        Row("UdpAddAppliedButAnsweredLate", nullptr, -2, kBothSequences, true, false);
    lateUdp.lateAdd = "UDP";
    lateUdp.boundMs = 150;
    rows.push_back(lateUdp);

    // 200 OK inside a 500's body is accepted, the same rule AnswerIsOk applies.
    rows.push_back(Row(
        "AddAnswerOkOnlyInBody",
        On("AddPortMapping", FakeGateway::HttpAnswer("500 Internal Server Error", "<r>200 OK</r>")),
        0, kBothSequences, true, true));
    // Only the first 2047 bytes are judged.
    rows.push_back(Row("OkBeyondTheAnswerBuffer",
                       On("AddPortMapping", "HTTP/1.1 500 Internal Server Error\r\n\r\n" +
                                                std::string(3000, ' ') + "200 OK"),
                       -2, {"GET", "Delete TCP", "Add TCP", "Delete TCP"}, false, false));
    // A 200 status followed by 5000 bytes on a held connection succeeds, because the status lies
    // within the judged bytes.
    rows.push_back(
        Row("LongAnswerOkInStatus",
            On("AddPortMapping", FakeGateway::HttpAnswer("200 OK", std::string(5000, ' ')), true),
            0, kBothSequences, true, true));
    // A 404 for the description ends the run after the GET; the note names the service type that
    // got no control URL and the NotOk reason.
    ReplyCase no200 =
        Row("DescriptionWithout200Ok", On("GET", FakeGateway::HttpAnswer("404 Not Found", "")), -2,
            {"GET"}, false, false);
    no200.note = "gives no control URL for urn:schemas-upnp-org:service:WANIPConnection:1 (NotOk)";
    rows.push_back(no200);
    // Complete answers on connections the gateway keeps open: judged at once.
    rows.push_back(Row(
        "KeepAliveCompleteAnswers",
        [](const Request& r, size_t) -> std::optional<Answer> {
            // GET falls through to the fake's description; every SOAP action gets a complete
            // answer on a kept-open connection.
            if (r.kind == "GET")
                return std::nullopt;
            return Answer{FakeGateway::HttpAnswer("200 OK", "<ok/>"), true};
        },
        0, kBothSequences, true, true));
    // No Content-Length and the connection held: judged when the bound is reached.
    ReplyCase noLength = Row(
        "KeepAliveWithoutLength",
        [](const Request& r, size_t) -> std::optional<Answer> {
            if (r.kind == "GET")
                return std::nullopt;
            return Answer{"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n<ok/>", true};
        },
        0, kBothSequences, true, true);
    // Each such answer is judged only when the bound runs out, so a short bound keeps the seven
    // exchanges brief.
    noLength.boundMs = 150;
    rows.push_back(noLength);
    // Nothing at all: a delete that brings no answer is a failed exchange.
    ReplyCase silent = Row("SilentDelete", On("DeletePortMapping", "", true), -2,
                           {"GET", "Delete TCP"}, false, false);
    // The delete waits out its full 150 ms bound before it counts as failed.
    silent.boundMs = 150;
    silent.note = "DeletePortMapping TCP 20000 at 127.0.0.1:";
    rows.push_back(silent);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Gateways, SearchReplyHandlingTest, testing::ValuesIn(ReplyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchReplyHandlingTest, RequestsCarryTheRepliesServiceTypeAndTheDescriptionsUrl) {
    gateway_.SetDescription(FakeGateway::ReadDataFile("descriptions/igd_v2.http"));
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    ASSERT_EQ(Deliver(upnp, IgdReply()), 0);
    std::vector<Request> requests = gateway_.Requests();
    // Seven requests: the description GET with exactly the LOCATION's path and Host, then six SOAP
    // actions posted to the control URL from igd_v2, each carrying the reply's service type in
    // SOAPACTION.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].raw, "GET /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(gateway_.HttpPort()) + "\r\n\r\n");
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].target, "/ctl/IPConn");
        EXPECT_NE(
            requests[i].raw.find("SOAPACTION: \"urn:schemas-upnp-org:service:WANIPConnection:1#"),
            std::string::npos);
    }
    // The kernel reaches a gateway at 127.0.0.1 from 127.0.0.1: its port is 19999 + 1.
    EXPECT_EQ(gateway_.Added(), (Kinds{"TCP 20000 127.0.0.1:20000 PlixNetCheck1.1",
                                       "UDP 20000 127.0.0.1:20000 PlixNetCheck1.1"}));
}

TEST_F(SearchReplyHandlingTest, UdpAddFailureLeavesTcpDoneForTheNextReply) {
    int udpAdds = 0;
    gateway_.SetQuirk([&udpAdds](const Request& r, size_t) -> std::optional<Answer> {
        // Only the first UDP add is refused, because udpAdds counts them; the retry succeeds.
        if (r.kind == "AddPortMapping" && r.protocol == "UDP" && udpAdds++ == 0) {
            return Answer{UpnpError(501)};
        }
        return std::nullopt;
    });
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    // -2 although TCP is mapped, since UDP failed.
    EXPECT_EQ(Deliver(upnp, IgdReply()), -2);
    EXPECT_TRUE(upnp.TcpMapped());
    EXPECT_FALSE(upnp.UdpMapped());
    EXPECT_EQ(gateway_.Kinds(), kBothSequences);

    // The second reply repeats only the UDP sequence because TCP is already done; the first seven
    // requests are skipped in the comparison.
    EXPECT_EQ(Deliver(upnp, IgdReply()), 0);
    EXPECT_TRUE(upnp.UdpMapped());
    Kinds kinds = gateway_.Kinds();
    EXPECT_EQ(Kinds(kinds.begin() + 7, kinds.end()),
              (Kinds{"GET", "Delete UDP", "Add UDP", "Delete UDP"}));
}

TEST_F(SearchReplyHandlingTest, RefusedConnectionIsNoDevice) {
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    std::string reply = FakeGateway::IgdReply("urn:schemas-upnp-org:service:WANIPConnection:1",
                                              "127.0.0.1", UnusedTcpPort());
    // The LOCATION points at a port nobody listens on, so the description fetch fails to connect,
    // the result is -1, and no request reaches the fake.
    EXPECT_EQ(Deliver(upnp, reply), -1);
    EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(SearchReplyHandlingTest, IgnoresRepliesNotSentByTheLocationsGateway) {
    if (!test_sockets::SendsFromEachLoopbackAddress())
        GTEST_SKIP() << "no sender at 127.0.0.2 on this system (Wine: docs/WINDOWS.md)";
    gateway_.ListenForSearches("127.0.0.2", searchPort_);
    aim_.gateways = {"127.0.0.1", "127.0.0.2"};
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    // From 127.0.0.2, pointing at 127.0.0.1: both are gateways, but not the same one.
    EXPECT_EQ(Deliver(upnp, IgdReply("127.0.0.1"), 1), -2);
    // LOCATION at a gateway that is not one of ours.
    EXPECT_EQ(Deliver(upnp, IgdReply("127.0.0.3"), 0), -2);
    // Neither rejected reply led to any HTTP request.
    EXPECT_TRUE(gateway_.Requests().empty());
    // The same gateway as sender and LOCATION is taken.
    EXPECT_EQ(Deliver(upnp, IgdReply("127.0.0.2"), 1), -1) << "nothing listens on 127.0.0.2";
}

// ---- The address a mapping names ----

// Two gateways, 127.0.0.1 and 127.0.0.2, that the "kernel" reaches from different addresses
// of ours (a LAN card and a VPN); Init was given a third, 192.168.1.23, on port 20022.
struct TargetCase {
    const char* name;
    const char* gateway;  // the one that replies
    // Gateway address to the local address the kernel would use towards it; a gateway missing from
    // the map has no route.
    std::map<std::string, std::string> facing;
    Kinds added;  // at the replying gateway
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class MappingTargetTest : public TesterFixture, public testing::WithParamInterface<TargetCase> {};

TEST_P(MappingTargetTest, NamesOurAddressOnTheWayToTheGatewayAndItsPort) {
    const TargetCase& c = GetParam();
    if (std::string(c.gateway) != "127.0.0.1" && !test_sockets::SendsFromEachLoopbackAddress())
        GTEST_SKIP() << "no sender at 127.0.0.2 on this system (Wine: docs/WINDOWS.md)";
    FakeGateway second("127.0.0.2");
    ASSERT_NE(second.ListenForSearches("127.0.0.2"), 0);
    aim_.gateways = {"127.0.0.1", "127.0.0.2"};
    std::map<uint32_t, uint32_t> facing;
    for (const auto& [gateway, local] : c.facing)
        facing[Addr(gateway.c_str())] = Addr(local.c_str());
    // 0 stands for no route, in which case the tester falls back to Init's address.
    aim_.sourceAddressFor = [facing](uint32_t gateway) {
        auto it = facing.find(gateway);
        return it == facing.end() ? 0u : it->second;
    };
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);

    const bool first = std::string(c.gateway) == "127.0.0.1";
    FakeGateway& replying = first ? gateway_ : second;
    std::string reply = FakeGateway::IgdReply("urn:schemas-upnp-org:service:WANIPConnection:1",
                                              c.gateway, replying.HttpPort());
    EXPECT_EQ(DeliverVia(replying, upnp, reply), 0);
    EXPECT_EQ(replying.Added(), c.added);
    EXPECT_TRUE(replying.Mappings().empty()) << "the deletes named another port";
    // The gateway that did not reply received no request at all.
    EXPECT_TRUE((first ? second : gateway_).Requests().empty());
}

const std::map<std::string, std::string> kLanAndVpn{{"127.0.0.1", "192.168.77.10"},
                                                    {"127.0.0.2", "10.8.0.6"}};

INSTANTIATE_TEST_SUITE_P(
    Gateways, MappingTargetTest,
    testing::Values(TargetCase{"FirstGatewayItsLanAddress",
                               "127.0.0.1",
                               kLanAndVpn,
                               {"TCP 20009 192.168.77.10:20009 PlixNetCheck1.1",
                                "UDP 20009 192.168.77.10:20009 PlixNetCheck1.1"}},
                    TargetCase{"SecondGatewayItsVpnAddress",
                               "127.0.0.2",
                               kLanAndVpn,
                               {"TCP 20005 10.8.0.6:20005 PlixNetCheck1.1",
                                "UDP 20005 10.8.0.6:20005 PlixNetCheck1.1"}},
                    // No route to it: Init's address and the test's own ports.
                    TargetCase{"NoRouteTheTestsOwn",
                               "127.0.0.2",
                               {{"127.0.0.1", "192.168.77.10"}},
                               {"TCP 20022 192.168.1.23:20022 PlixNetCheck1.1",
                                "UDP 20022 192.168.1.23:20022 PlixNetCheck1.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Whole tests: search passes and listener ----

class TestMappingTest : public TesterFixture {};

TEST_F(TestMappingTest, SucceedsAtTheTopOfTheSecondPass) {
    ScaledClock clock;
    CUpnp& upnp = Tester(&clock);
    ASSERT_TRUE(initResult_);
    // The reply to the first pass is handled during its 2000 ms pause, so the test succeeds at the
    // top of the second pass without pausing again.
    EXPECT_EQ(TestMapping(upnp), 0);
    EXPECT_EQ(clock.Pauses(), std::vector<uint32_t>{2000});
    Kinds kinds = gateway_.Kinds();
    ASSERT_GE(kinds.size(), 7u);
    EXPECT_EQ(Kinds(kinds.begin(), kinds.begin() + 7), kBothSequences);
    EXPECT_TRUE(gateway_.Mappings().empty());
}

TEST_F(TestMappingTest, FailsAfterFivePassesWithoutAnAnswer) {
    gateway_.SetSearchReply([](const std::string&) { return std::string{}; });
    ScaledClock clock(20);
    CUpnp& upnp = Tester(&clock);
    EXPECT_EQ(TestMapping(upnp), -1);
    // Five passes, each followed by a 2000 ms pause; divisor 20 makes each real sleep 100 ms.
    EXPECT_EQ(clock.Pauses(), std::vector<uint32_t>(5, 2000));
    // Each pass: both service types, to the group and to the one gateway.
    EXPECT_EQ(gateway_.Searches().size(), 20u);
}

// One socket on every address of ours takes all the searches, so that the order it reads them
// in is the order they were sent: searches that reach different sockets can be read in another
// order than they came, and neither system stamps a datagram's arrival on loopback alike
// (Windows not at all). The group stands in at 127.0.0.3, on the gateways' port.
TEST_F(TestMappingTest, SearchesTheGroupThenEachGatewayInSetOrder) {
    gateway_.SetSearchReply([](const std::string&) { return std::string{}; });
    const uint16_t port = gateway_.ListenForSearches("0.0.0.0");
    ASSERT_NE(port, 0);
    aim_.groupAddress = "127.0.0.3";
    aim_.groupPort = port;
    aim_.gatewayPort = port;
    aim_.gateways = {"127.0.0.2", "127.0.0.1", "127.0.0.2"};  // each once, byte order
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    EXPECT_EQ(upnp.Gateways(), (std::set<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(TestMapping(upnp), -1);

    std::string group = "127.0.0.3:" + std::to_string(port) + " ";
    std::string gw1 = "127.0.0.1:" + std::to_string(port) + " ";
    std::string gw2 = "127.0.0.2:" + std::to_string(port) + " ";
    std::string ppp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
    std::string ip = "urn:schemas-upnp-org:service:WANIPConnection:1";
    // Within a pass the PPP type goes first, to the group and then to each gateway, and the IP
    // type follows in the same order.
    Kinds pass{group + ppp, gw1 + ppp, gw2 + ppp, group + ip, gw1 + ip, gw2 + ip};
    Kinds expected;
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), pass.begin(), pass.end());
    // The datagrams may still be on their way to the fake when the test returns.
    for (int i = 0; i < 100 && gateway_.Searches().size() < expected.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gateway_.Searches(), expected);

    auto search = [](const std::string& st) {
        // Each search names the standard group in HOST with MX 6, whichever address it is actually
        // sent to.
        return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
               "MX: 6\r\nST: " +
               st + "\r\n\r\n";
    };
    EXPECT_EQ(gateway_.SearchTexts(), (std::set<std::string>{search(ppp), search(ip)}));
    // The PPP text is one byte longer than the IP one, by its extra letter.
    EXPECT_EQ(search(ppp).size(), 133u);
    EXPECT_EQ(search(ip).size(), 132u);
}

// The group's searches go to the group's port, the gateways' to theirs.
TEST_F(TestMappingTest, SearchesTheGroupOnItsPortAndTheGatewaysOnTheirs) {
    gateway_.SetSearchReply([](const std::string&) { return std::string{}; });
    const uint16_t groupPort = gateway_.ListenForSearches("127.0.0.1");
    ASSERT_NE(groupPort, 0);
    aim_.groupPort = groupPort;
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    EXPECT_EQ(TestMapping(upnp), -1);

    std::map<std::string, int> counts;
    for (int i = 0; i < 100 && gateway_.Searches().size() < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const std::string& search : gateway_.Searches())
        ++counts[search.substr(0, search.find(' '))];
    // Five passes of two service types give ten searches at each port: the group's at groupPort,
    // the gateway's at the fixture's searchPort_.
    EXPECT_EQ(counts,
              (std::map<std::string, int>{{"127.0.0.1:" + std::to_string(groupPort), 10},
                                          {"127.0.0.1:" + std::to_string(searchPort_), 10}}));
}

TEST_F(TestMappingTest, TcpAloneIsEnoughUnlessStrict) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        // Deletes always succeed here, so strict gets past them and fails on UDP alone.
        gateway_.SetQuirk([](const Request& r, size_t) -> std::optional<Answer> {
            // Deletes answer 200 OK, so the only failure is UDP's add, refused with 725 on every
            // pass.
            if (r.kind == "AddPortMapping" && r.protocol == "UDP")
                return Answer{UpnpError(725)};
            if (r.kind == "DeletePortMapping")
                return Answer{FakeGateway::HttpAnswer("200 OK", "")};
            return std::nullopt;
        });
        ScaledClock clock(20);
        CUpnp& upnp = Tester(&clock, strict);
        // Both modes search through all five passes, since UDP never gets mapped; only the final
        // verdict differs.
        EXPECT_EQ(TestMapping(upnp), strict ? -1 : 0);
        EXPECT_EQ(clock.Pauses().size(), 5u);
        EXPECT_TRUE(upnp.TcpMapped());
        // Released inside the loop so that the strict round starts on a fresh instance.
        CUpnp::ReleaseInstance();
    }
}

TEST_F(TestMappingTest, RefusesASecondTestOrInitWhileOneRuns) {
    gateway_.SetSearchReply([](const std::string&) { return std::string{}; });
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    int nested = 0;
    bool reinit = true;
    // At the first pause, a nested TestMapping and a re-Init are tried while the outer test runs.
    // Both are refused, and Init's address and description stay as they were.
    clock.OnSleep([&](size_t index) {
        if (index != 0)
            return;
        nested = TestMapping(upnp, 1);
        reinit = upnp.Init(Addr("10.0.0.9"), "other", true, context_.upnp);
    });
    EXPECT_EQ(TestMapping(upnp), -1);
    EXPECT_EQ(nested, -1);
    EXPECT_FALSE(reinit);
    EXPECT_STREQ(upnp.LocalIp(), "192.168.1.23");
    EXPECT_STREQ(upnp.Description(), "PlixNetCheck1.1");
    EXPECT_EQ(clock.Pauses().size(), 5u);
}

TEST_F(TestMappingTest, WithoutGatewaysNoSocketAndTheTestFailsAtOnce) {
    aim_.gateways = {};
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    // Without a gateway, Init fails and opens no socket, but it still keeps the local address it
    // was given.
    EXPECT_FALSE(initResult_);
    EXPECT_FALSE(upnp.HasSocket());
    EXPECT_STREQ(upnp.LocalIp(), "192.168.1.23");
    // The test fails at once, with no pause.
    EXPECT_EQ(TestMapping(upnp), -1);
    EXPECT_TRUE(clock.Pauses().empty());

    LogRecorder log;
    CCheckEnvironment check(&log, context_);
    EXPECT_EQ(check.CheckUpnp(), CHECK_UPNP_FAILED);
    EXPECT_EQ(log.Reasons(), std::vector<std::string>{"upnp: no default gateway is known"});
}

TEST_F(TestMappingTest, ResetClosesTheSocketAndForgetsTheGateways) {
    RecordingClock clock;
    CUpnp& upnp = Tester(&clock);
    ASSERT_TRUE(initResult_);
    // The first call returns true and the second, with nothing left, false; afterwards a test
    // sends no search.
    EXPECT_TRUE(upnp.Reset());
    EXPECT_TRUE(upnp.Gateways().empty());
    EXPECT_FALSE(upnp.Reset());
    EXPECT_EQ(TestMapping(upnp), -1);
    EXPECT_TRUE(clock.Pauses().empty());
    EXPECT_TRUE(gateway_.Searches().empty());
}

TEST_F(TestMappingTest, CheckUpnpMapsTheAddressFacingTheGatewayOnItsPort) {
    ScaledClock clock;
    Tester(&clock);  // Init was given 192.168.1.23, as GetLocalAddress might on a host
    LogRecorder log;
    CCheckEnvironment check(&log, context_);
    EXPECT_EQ(check.CheckUpnp(), CHECK_UPNP_OK);

    // The kernel reaches the gateway at 127.0.0.1 from 127.0.0.1: that address, port 19999 + 1.
    ASSERT_FALSE(gateway_.Added().empty());
    // The first add names the address facing the gateway rather than Init's 192.168.1.23.
    EXPECT_EQ(gateway_.Added()[0], "TCP 20000 127.0.0.1:20000 PlixNetCheck1.1");
}

TEST_F(TestMappingTest, ListenerIsJoinedByTheNextTestAndByRelease) {
    // The gateway holds the description request open; the test itself ends meanwhile.
    gateway_.SetQuirk(On("GET", "", true));
    aim_.exchangeBoundMs = 400;
    RecordingClock clock;
    clock.OnSleep([this](size_t index) {
        // At the first pause the clock waits up to one second for the GET, so the held description
        // exchange is under way when the test ends.
        for (int i = 0; index == 0 && i < 200 && gateway_.Requests().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    CUpnp& upnp = Tester(&clock);
    EXPECT_EQ(TestMapping(upnp), -1);
    ASSERT_EQ(gateway_.Kinds(), Kinds{"GET"});

    auto start = std::chrono::steady_clock::now();
    // The second test must first join the listener, which ends only when the 400 ms bound lapses,
    // so it takes at least 0.25 s.
    EXPECT_EQ(TestMapping(upnp), -1);
    EXPECT_GE(SecondsSince(start), 0.25) << "the next test did not wait for the listener";
    CUpnp::ReleaseInstance();
    // Release also joins the listener; the bound keeps that well under two seconds.
    EXPECT_LT(SecondsSince(start), 2.0) << "the exchange was not bounded";
}

}  // namespace
