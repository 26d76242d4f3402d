// Probes that wait on their real 5 s socket time-outs.
#include <chrono>

#include "scripted_peers.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using SlowProbe = ProbeFixture;

// The tracker answers only request index 1. The first receive therefore waits out its full 5 s
// time-out, which is why at least 4900 ms must pass, one line is posted and two identical requests
// arrive.
TEST_F(SlowProbe, TrackerAnswersOnlyTheSecondRequest) {
    WriteConfig("[PLIXTERMINAL]\npeerid=ABCDE\n");
    ScriptedTracker tracker([](ScriptedTracker& t, size_t index, const sockaddr_in& from) {
        if (index == 1)
            t.Answer(from, "ok");
    });
    context_.endpoints.trackerPort = tracker.Port();
    const auto start = Clock::now();
    EXPECT_EQ(Env().CheckServerUdp(), CHECK_UDP_OK);
    EXPECT_GE(Clock::now() - start, milliseconds(4900));
    EXPECT_EQ(log_.Lines(), Lines({153}));
    const auto requests = tracker.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], requests[1]);
}

// With no answer, five 5 s time-outs take about 25 s, so the wait must fall between 24900 and
// 27000 ms. The lines and 150 ms pauses match the scripted NeverAnswered row, and the equal
// descriptor count shows every socket was closed.
TEST_F(SlowProbe, TrackerNeverAnswers) {
    ScriptedTracker tracker([](ScriptedTracker&, size_t, const sockaddr_in&) {});
    context_.endpoints.trackerPort = tracker.Port();
    const size_t before = OpenDescriptors();
    const auto start = Clock::now();
    EXPECT_EQ(Env().CheckServerUdp(), CHECK_UDP_FAILED);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(24900));
    EXPECT_LT(waited, milliseconds(27000));
    EXPECT_EQ(log_.Lines(), Lines({153, 154, 155, 156, 162}));
    for (const auto& post : log_.Posts())
        EXPECT_EQ(post.packed & 1, 1);
    EXPECT_EQ(clock_.Pauses(), std::vector<uint32_t>(5, 150));
    EXPECT_EQ(tracker.Requests().size(), 5u);
    EXPECT_EQ(OpenDescriptors(), before);
}

// Hold keeps the connection open after the agent reads the full 28-byte request, so the probe
// fails after one receive time-out of about 5 s.
TEST_F(SlowProbe, AgentAcceptsAndNeverAnswers) {
    ScriptedAgent agent(ScriptedAgent::Then::Hold);
    context_.endpoints.agentPort = agent.Port();
    const auto start = Clock::now();
    EXPECT_EQ(Env().CheckAgentTcp(), CHECK_AGENT_FAILED);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(4900));
    EXPECT_LT(waited, milliseconds(6500));
    EXPECT_EQ(agent.Request().size(), 28u);
}

#ifdef _WIN32
// Windows cannot tell whose refusal an ICMP port unreachable is, so a refusing tracker is no
// answer there (docs/WINDOWS.md), where Linux counts it at once
// (TrackerUdp.PortUnreachableIsAnAnswer).
TEST_F(SlowProbe, PortUnreachableIsNoAnswerOnWindows) {
    // A free datagram port has no listener, so each request draws a port-unreachable reply, which
    // is counted as no answer here.
    context_.endpoints.trackerPort = FreeLoopbackPort(SOCK_DGRAM);
    const size_t before = OpenDescriptors();
    const auto start = Clock::now();
    EXPECT_EQ(Env().CheckServerUdp(), CHECK_UDP_FAILED);
    EXPECT_GE(Clock::now() - start, milliseconds(24900));
    EXPECT_EQ(log_.Lines(), Lines({153, 154, 155, 156, 162}));
    EXPECT_EQ(OpenDescriptors(), before);
}
#endif

}  // namespace
