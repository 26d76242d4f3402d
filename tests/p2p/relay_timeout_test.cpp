// The P2P checks against relays that leave exchanges unanswered: these wait on the real
// 5-second receive time-outs.
#include <gtest/gtest.h>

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

}  // namespace
