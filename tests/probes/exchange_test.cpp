// The probes' steps against scripted sockets and a scripted echo service: every retry, pause
// and line, in milliseconds.
#include <deque>

#include "probe_fixture.h"
#include "probes/agent_exchange.h"
#include "probes/tracker_exchange.h"

namespace {

// Plays back the outcomes of its sends and receives; once a script runs out, sends succeed
// and receives time out.
class ScriptedChannel final : public ProbeChannel {
public:
    // Both scripts are copied in and used up from the front, so each deque lists a row's outcomes
    // in the order the calls happen.
    ScriptedChannel(std::deque<IoResult> sends, std::deque<IoResult> receives)
        : sends_(std::move(sends)), receives_(std::move(receives)) {}

    // Keeps a copy of every buffer, even when its scripted outcome is a time-out or failure, so
    // sent.size() counts attempts, not deliveries.
    IoResult Send(std::span<const uint8_t> bytes) override {
        sent.emplace_back(bytes.begin(), bytes.end());
        return Next(sends_, IoResult::Done);
    }
    // Counts every call whatever its outcome; the count is compared with the row's receivesMade.
    IoResult Receive() override {
        ++receivesMade;
        return Next(receives_, IoResult::TimedOut);
    }

    std::vector<std::vector<uint8_t>> sent;
    int receivesMade = 0;

private:
    // Both channels share this: it pops the next scripted outcome or, once the script is empty,
    // returns the fallback. An empty receives script therefore makes every receive time out, as in
    // the NeverAnswered row.
    static IoResult Next(std::deque<IoResult>& script, IoResult otherwise) {
        if (script.empty())
            return otherwise;
        IoResult r = script.front();
        script.pop_front();
        return r;
    }
    std::deque<IoResult> sends_;
    std::deque<IoResult> receives_;
};

constexpr IoResult kDone = IoResult::Done;
constexpr IoResult kTimeout = IoResult::TimedOut;
constexpr IoResult kFailed = IoResult::Failed;

// One scripted exchange and all it must leave behind. The lines are catalogue ids that Line turns
// into text, and the call counts include calls that failed or timed out.
struct ExchangeRow {
    const char* name;
    std::deque<IoResult> sends;
    std::deque<IoResult> receives;
    CHECK_RESULT result;
    std::vector<unsigned> lines;
    std::vector<uint32_t> pauses;  // the probe's own and the 150 ms of each posted line
    int sendsMade;
    int receivesMade;
};

// Names each instantiated test after its row, so row names must be unique and valid as test names.
std::string RowName(const ::testing::TestParamInfo<ExchangeRow>& info) {
    return info.param.name;
}

class TrackerSteps : public ProbeFixture, public ::testing::WithParamInterface<ExchangeRow> {};

// Runs the tracker exchange once against the row's scripts, then checks the result, the posted
// lines in order, the clock's pauses, both call counts and the bytes of each send.
TEST_P(TrackerSteps, FollowTheScript) {
    const ExchangeRow& row = GetParam();
    ScriptedChannel channel(row.sends, row.receives);
    const ProbeRequest request = BuildProbeRequest("ABCDE");
    // Env() builds the engine on first use with the fixture's log_ and context_, so the pauses of
    // this run land in clock_.
    EXPECT_EQ(ExchangeWithTracker(Env(), channel, request), row.result);
    std::vector<std::string> expected;
    for (unsigned id : row.lines)
        expected.push_back(Line(id));
    EXPECT_EQ(log_.Lines(), expected);
    // Every post must have bit 0 of packed set; the message ties that bit to starting a new line.
    for (const auto& post : log_.Posts())
        EXPECT_EQ(post.packed & 1, 1) << "a new line";
    EXPECT_EQ(clock_.Pauses(), row.pauses);
    EXPECT_EQ(static_cast<int>(channel.sent.size()), row.sendsMade);
    EXPECT_EQ(channel.receivesMade, row.receivesMade);
    // The first send and each retry must carry identical bytes, the same request built once above.
    for (const auto& bytes : channel.sent) {
        EXPECT_EQ(bytes, std::vector<uint8_t>(request.begin(), request.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TrackerSteps,
    ::testing::Values(
        ExchangeRow{"FirstReceiveAnswered", {}, {kDone}, CHECK_UDP_OK, {}, {}, 1, 1},
        ExchangeRow{"RefusalIsAnAnswer", {}, {kFailed}, CHECK_UDP_OK, {}, {}, 1, 1},
        ExchangeRow{
            "SecondRequestAnswered", {}, {kTimeout, kDone}, CHECK_UDP_OK, {153}, {150}, 2, 2},
        ExchangeRow{"FourthRetryAnswered",
                    {},
                    {kTimeout, kTimeout, kTimeout, kTimeout, kDone},
                    CHECK_UDP_OK,
                    {153, 154, 155, 156},
                    {150, 150, 150, 150},
                    5,
                    5},
        ExchangeRow{"NeverAnswered",
                    {},
                    {},
                    CHECK_UDP_FAILED,
                    {153, 154, 155, 156, 162},
                    {150, 150, 150, 150, 150},
                    5,
                    5},
        ExchangeRow{"RetrySendFailureIgnored",
                    {kDone, kFailed},
                    {kTimeout, kDone},
                    CHECK_UDP_OK,
                    {153},
                    {150},
                    2,
                    2},
        ExchangeRow{"TwoSendTimeoutsThenSent",
                    {kTimeout, kTimeout, kDone},
                    {kDone},
                    CHECK_UDP_OK,
                    {},
                    {1000, 1000},
                    3,
                    1},
        ExchangeRow{"AllSendsTimeOut",
                    {kTimeout, kTimeout, kTimeout, kTimeout, kTimeout},
                    {},
                    CHECK_UDP_FAILED,
                    {146},
                    {1000, 1000, 1000, 1000, 1000, 150},
                    5,
                    0},
        ExchangeRow{"SendFails", {kTimeout, kFailed}, {}, CHECK_UDP_FAILED, {}, {1000}, 2, 0}),
    RowName);

// The same row type drives the agent exchange, though the lines field is not checked here.
class AgentSteps : public ProbeFixture, public ::testing::WithParamInterface<ExchangeRow> {};

TEST_P(AgentSteps, FollowTheScript) {
    const ExchangeRow& row = GetParam();
    ScriptedChannel channel(row.sends, row.receives);
    // The agent request is built from an empty peer id, unlike the tracker's "ABCDE".
    EXPECT_EQ(ExchangeWithAgent(Env(), channel, BuildProbeRequest("")), row.result);
    EXPECT_TRUE(log_.Posts().empty()) << "the agent probe posts nothing";
    EXPECT_EQ(clock_.Pauses(), row.pauses);
    EXPECT_EQ(static_cast<int>(channel.sent.size()), row.sendsMade);
    EXPECT_EQ(channel.receivesMade, row.receivesMade);
}

// Agent send time-outs pause 500 ms each. After five of them the exchange still makes its one
// receive and can succeed. A receive that times out or fails both give CHECK_AGENT_FAILED, and a
// failed send ends with no receive at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, AgentSteps,
    ::testing::Values(ExchangeRow{"Answered", {}, {kDone}, CHECK_AGENT_OK, {}, {}, 1, 1},
                      ExchangeRow{"NoAnswer", {}, {kTimeout}, CHECK_AGENT_FAILED, {}, {}, 1, 1},
                      ExchangeRow{"ReceiveFails", {}, {kFailed}, CHECK_AGENT_FAILED, {}, {}, 1, 1},
                      ExchangeRow{"SendTimesOutTwice",
                                  {kTimeout, kTimeout},
                                  {kDone},
                                  CHECK_AGENT_OK,
                                  {},
                                  {500, 500},
                                  3,
                                  1},
                      ExchangeRow{"AllSendsTimeOutStillReceives",
                                  {kTimeout, kTimeout, kTimeout, kTimeout, kTimeout},
                                  {kDone},
                                  CHECK_AGENT_OK,
                                  {},
                                  {500, 500, 500, 500, 500},
                                  5,
                                  1},
                      ExchangeRow{
                          "SendFails", {kFailed}, {kDone}, CHECK_AGENT_FAILED, {}, {}, 1, 0}),
    RowName);

// An echo service that answers the requests its script says yes to.
class ScriptedEcho final : public platform::EchoService {
public:
    // The payload vector belongs to the test and must outlive this service, which the engine gets
    // from its factory.
    explicit ScriptedEcho(std::vector<int> replies, std::vector<std::string>* payloads)
        : replies_(std::move(replies)), payloads_(payloads) {}
    // Checks that each request goes to loopback with a 3000 ms time-out, records its payload, and
    // answers by index: request i (counting from 0) gets replies_[i], or 0 past the end. With {0,
    // 1}, the first request gets 0 and the second gets 1.
    int SendEcho(in_addr destination, const void* payload, size_t size,
                 uint32_t timeoutMs) override {
        EXPECT_EQ(destination.s_addr, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(timeoutMs, 3000u);
        payloads_->emplace_back(static_cast<const char*>(payload), size);
        size_t i = payloads_->size() - 1;
        return i < replies_.size() ? replies_[i] : 0;
    }

private:
    std::vector<int> replies_;
    std::vector<std::string>* payloads_;
};

struct EchoRow {
    const char* name;
    std::vector<int> replies;
    CHECK_RESULT result;
    size_t requests;
    std::vector<uint32_t> pauses;
};

class EchoSteps : public ProbeFixture, public ::testing::WithParamInterface<EchoRow> {};

TEST_P(EchoSteps, FollowTheScript) {
    const EchoRow& row = GetParam();
    std::vector<std::string> payloads;
    // The factory captures row and payloads by reference, so it is valid only while this test body
    // runs.
    context_.openEchoService = [&] {
        return std::make_unique<ScriptedEcho>(row.replies, &payloads);
    };
    EXPECT_EQ(Env().PingServer(), row.result);
    EXPECT_EQ(payloads.size(), row.requests);
    for (const auto& p : payloads)
        EXPECT_EQ(p, std::string("PLIX_ENVIRONMENT_CHECK\0", 23));
    EXPECT_EQ(clock_.Pauses(), row.pauses);
    EXPECT_TRUE(log_.Posts().empty());
}

// There are at most six requests, with a 1000 ms pause between consecutive ones, so six requests
// bring five pauses. An empty replies list makes every answer 0, which gives six requests and
// CHECK_PING_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Rows, EchoSteps,
    ::testing::Values(
        EchoRow{"FirstRequestAnswered", {1}, CHECK_PING_OK, 1, {}},
        EchoRow{"FirstRetryAnswered", {0, 1}, CHECK_PING_OK, 2, {1000}},
        EchoRow{"LastRetryAnswered",
                {0, 0, 0, 0, 0, 1},
                CHECK_PING_OK,
                6,
                {1000, 1000, 1000, 1000, 1000}},
        EchoRow{"NeverAnswered", {}, CHECK_PING_FAILED, 6, {1000, 1000, 1000, 1000, 1000}}),
    [](const auto& info) { return std::string(info.param.name); });

// A factory that returns a null service ends the check at once, with no pause and no post.
TEST_F(ProbeFixture, EchoServiceUnavailableGivesZero) {
    context_.openEchoService = [] { return std::unique_ptr<platform::EchoService>(); };
    EXPECT_EQ(Env().PingServer(), CHECK_ECHO_UNAVAILABLE);
    EXPECT_TRUE(clock_.Pauses().empty());
    EXPECT_TRUE(log_.Posts().empty());
}

}  // namespace
