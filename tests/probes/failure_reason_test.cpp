// What `--text --verbose` says about a failed probe: the cause in plain words, never a log
// line. Each row is a probe against loopback (or nothing) that fails for one known cause.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "probe_fixture.h"

namespace {

// arrange edits the fixture's context before Env() first builds the engine. check points to the
// member function that runs the probe on that engine.
struct ReasonRow {
    const char* name;
    std::function<void(CheckContext&)> arrange;
    CHECK_RESULT (CCheckEnvironment::*check)();
    CHECK_RESULT result;
    std::vector<std::string> reasonHas;  // substrings of the one reason, %PORT% for the port
};

// Prints only the row's name, so a failure names its row.
void PrintTo(const ReasonRow& row, std::ostream* os) {
    *os << row.name;
}

// The table's lambdas capture nothing, so they read the port through this global, which the test
// sets before calling arrange.
uint16_t gPort = 0;  // a loopback port nothing listens on, fresh for each row

// Makes the connection state report {true, 1}, unlike the default state of the NoDefaultRoute row,
// and returns the context so a row can chain further edits.
CheckContext& Connected(CheckContext& context) {
    context.readConnectionState = [] { return platform::ConnectionState{true, 1}; };
    return context;
}

const ReasonRow kReasonRows[] = {
    {"NoDefaultRoute",
     [](CheckContext& c) { c.readConnectionState = [] { return platform::ConnectionState{}; }; },
     &CCheckEnvironment::CheckNetwork,
     CHECK_NETWORK_FAILED,
     {"connection: no IPv4 default route"}},
    {"HomePageRefused",
     [](CheckContext& c) {
         // The home page is pointed at a loopback port with no listener, so the request is
         // refused.
         Connected(c).endpoints.homePageUrl = "http://127.0.0.1:" + std::to_string(gPort) + "/";
     },
     &CCheckEnvironment::CheckNetwork,
     CHECK_NETWORK_FAILED,
     {"connection: the home page http://127.0.0.1:%PORT%/ gave no HTTP answer: ", "connect"}},
    {"TrackerUnresolved",
     [](CheckContext& c) { c.endpoints.trackerHost = UnresolvableName(); },
     &CCheckEnvironment::CheckServerUdp,
     CHECK_TRACKER_UNRESOLVED,
     {"tracker: the name aaaa", "does not resolve"}},
    {"AgentRefused",
     [](CheckContext& c) { c.endpoints.agentPort = gPort; },
     &CCheckEnvironment::CheckAgentTcp,
     CHECK_AGENT_FAILED,
     {"agent: connecting to 127.0.0.1:%PORT% failed: Connection refused"}},
    {"NoEchoService",
     [](CheckContext& c) { c.openEchoService = [] { return nullptr; }; },
     &CCheckEnvironment::PingServer,
     CHECK_ECHO_UNAVAILABLE,
     {"echo test: neither an ICMP datagram socket"}},
};

class FailureReason : public ProbeFixture, public testing::WithParamInterface<ReasonRow> {};

TEST_P(FailureReason, SaysWhyBesideTheLog) {
    const ReasonRow& row = GetParam();
    // The port is chosen before arrange runs, so the URL and the expected reason use the same
    // number.
    gPort = FreeLoopbackPort(SOCK_STREAM);
    row.arrange(context_);
    EXPECT_EQ((Env().*row.check)(), row.result);
    const std::vector<std::string> reasons = log_.Reasons();
    ASSERT_EQ(reasons.size(), 1u);
    // part is copied by value, so the %PORT% replacement leaves the row unchanged.
    for (std::string part : row.reasonHas) {
        // "%PORT%" is six characters, the count passed to replace.
        if (const size_t at = part.find("%PORT%"); at != std::string::npos)
            part.replace(at, 6, std::to_string(gPort));
        EXPECT_NE(reasons[0].find(part), std::string::npos) << reasons[0];
    }
    // Every reason has the form "name: ...", so a colon in any log line would mean a reason had
    // leaked into the log.
    for (const std::string& line : log_.Lines())
        EXPECT_EQ(line.find(':'), std::string::npos) << "a reason never enters the log";
}

INSTANTIATE_TEST_SUITE_P(Probes, FailureReason, testing::ValuesIn(kReasonRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
