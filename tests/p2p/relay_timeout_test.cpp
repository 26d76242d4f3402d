// The P2P checks against relays that leave exchanges unanswered: these wait on the real
// 5-second receive time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exchange_harness.h"
#include "scripted_relay.h"

namespace {

using Bytes = std::vector<uint8_t>;

// About 25 s: the first exchange and all four resends of step 1 time out.
TEST(P2PTimeouts, SilentRelayFailsStepOneAfterFourResends) {
    ScriptedRelay relay([](size_t, size_t) { return -1L; });
    const CheckRun run = RunP2PCheck(&CCheckEnvironment::CheckP2PProtocol1, relay.Port());
    EXPECT_EQ(run.result, CHECK_P2P1_FAILED);
    const std::vector<std::string> expected = {T(125), T(148), T(149), T(150), T(151) + T(127)};
    EXPECT_EQ(run.lines, expected);
    EXPECT_TRUE(run.ReasonSays({"relay (plain): step 1: no echo within 5 s, 4 resends included"}))
        << testing::PrintToString(run.reasons);

    const std::vector<Bytes> pieces = relay.Pieces();
    ASSERT_EQ(pieces.size(), 5u);
    for (const Bytes& piece : pieces)
        EXPECT_EQ(piece, pieces[0]);
}

class FirstExchangeTimesOut : public testing::TestWithParam<Protocol> {};

// About 5 s each: the relay lets step 1's first exchange time out and answers its resend.
TEST_P(FirstExchangeTimesOut, ResendRepeatsTheBytesAndPasses) {
    const Protocol& p = GetParam();
    ScriptedRelay relay([](size_t index, size_t size) { return index == 0 ? -1L : long(size); });
    const CheckRun run = RunP2PCheck(p.check, relay.Port());
    EXPECT_EQ(run.result, p.success);
    std::vector<std::string> expected = AllStepsPassed();
    expected[0] = T(125);
    expected.insert(expected.begin() + 1, T(148) + T(126));
    EXPECT_EQ(run.lines, expected);

    const std::vector<Bytes> pieces = relay.Pieces();
    ASSERT_EQ(pieces.size(), 8u);
    EXPECT_EQ(pieces[1], pieces[0]) << "a resend repeats the step's bytes exactly";
}

INSTANTIATE_TEST_SUITE_P(Protocols, FirstExchangeTimesOut, testing::ValuesIn(kProtocols),
                         [](const auto& info) { return std::string(info.param.name); });

// A first echo that comes after the time-out, once the step has been sent again: it answers the
// step, and the resend's echo, which follows it, is no answer to the next step. A relay silent
// for good is the first test above.
struct LateEchoRow {
    const char* name;
    ScriptedRelay::Script relay;
    bool passes;
    std::vector<std::string> lines;
    size_t piecesSent;
};

void PrintTo(const LateEchoRow& row, std::ostream* os) {
    *os << row.name;
}

using Millis = std::chrono::milliseconds;
using Reply = ScriptedRelay::Reply;

// Past the check's 5 s receive time-out, with room for a loaded machine.
constexpr Millis kLate(6000);

std::vector<std::string> FirstStepResent() {
    std::vector<std::string> lines = AllStepsPassed();
    lines[0] = T(125);
    lines.insert(lines.begin() + 1, T(148) + T(126));
    return lines;
}

const LateEchoRow kLateEchoRows[] = {
    {"ThenEveryEchoAtOnce",
     [](size_t index, size_t size) {
         return Reply{{long(size), index == 0 ? kLate : Millis(0)}};
     },
     true, FirstStepResent(), 8},
    // The next step's own answer is a byte short: taking the resend's echo for it would pass it.
    {"ThenTheNextStepAnsweredShort",
     [](size_t index, size_t size) {
         const long bytes = index == 2 ? long(size) - 1 : long(size);
         return Reply{{bytes, index == 0 ? kLate : Millis(0)}};
     },
     false,
     {T(125), T(148) + T(126), T(128) + T(130)},
     3},
};

class FirstEchoLate : public testing::TestWithParam<LateEchoRow> {};

// About 6 s each.
TEST_P(FirstEchoLate, AnswersTheStepAndLeavesTheNextOneAlone) {
    const LateEchoRow& row = GetParam();
    ScriptedRelay relay(row.relay);
    const CheckRun run = RunP2PCheck(&CCheckEnvironment::CheckP2PProtocol2, relay.Port());
    EXPECT_EQ(run.result, row.passes ? CHECK_P2P2_OK : CHECK_P2P2_FAILED);
    EXPECT_EQ(run.lines, row.lines);
    EXPECT_EQ(relay.Pieces().size(), row.piecesSent);
}

INSTANTIATE_TEST_SUITE_P(Rows, FirstEchoLate, testing::ValuesIn(kLateEchoRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
