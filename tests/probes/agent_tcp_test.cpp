#include "scripted_peers.h"
#include "wire/probe_request.h"

namespace {

using AgentTcp = ProbeFixture;

struct Row {
    const char* name;
    ScriptedAgent::Then then;
};

class AgentAnswers : public ProbeFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(AgentAnswers, WithDataOrAClose) {
    WriteConfig("[PLIXTERMINAL]\npeerid=ABCDE\n");
    const size_t before = OpenDescriptors();
    std::string request;
    {
        ScriptedAgent agent(GetParam().then);
        context_.endpoints.agentPort = agent.Port();
        EXPECT_EQ(Env().CheckAgentTcp(), CHECK_AGENT_OK);
        request = agent.Request();
    }
    EXPECT_EQ(OpenDescriptors(), before) << "the probe's socket is closed";
    ProbeRequest expected = BuildProbeRequest("ABCDE");
    EXPECT_EQ(request, std::string(expected.begin(), expected.end()));
    EXPECT_TRUE(log_.Posts().empty());
    EXPECT_TRUE(clock_.Pauses().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, AgentAnswers,
                         ::testing::Values(Row{"ClosesAfterTheRequest", ScriptedAgent::Then::Close},
                                           Row{"AnswersTheRequest", ScriptedAgent::Then::Answer}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentTcp, PortClosed) {
    context_.endpoints.agentPort = FreeLoopbackPort(SOCK_STREAM);
    const size_t before = OpenDescriptors();
    EXPECT_EQ(Env().CheckAgentTcp(), CHECK_AGENT_FAILED);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(log_.Posts().empty());
}

TEST_F(AgentTcp, NameNotResolvedOpensNothing) {
    context_.endpoints.agentHost = UnresolvableName();
    const size_t before = OpenDescriptors();
    EXPECT_EQ(Env().CheckAgentTcp(), CHECK_AGENT_UNRESOLVED);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(log_.Posts().empty());
    EXPECT_TRUE(clock_.Pauses().empty());
}

}  // namespace
