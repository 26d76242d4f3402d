// The three P2P checks against scripted relays on loopback. Nothing here waits on a socket
// time-out; those cases are in the slow tests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "exchange_harness.h"
#include "failing_allocation.h"
#include "scripted_relay.h"
#include "step_messages.h"
#include "wire/relay_inspect.h"

namespace {

using Bytes = std::vector<uint8_t>;

// glibc turns a name with a space away as no valid host name before it asks any server, so
// this fails to resolve without a query leaving the machine.
constexpr const char kUnresolvableName[] = "unresolvable relay";

// Instantiated over kProtocols, so each test runs once for Plain, Http and Envelope.
class P2PChecks : public testing::TestWithParam<Protocol> {};

TEST_P(P2PChecks, EchoRelayPassesAllSevenSteps) {
    const Protocol& p = GetParam();
    ScriptedRelay relay(ScriptedRelay::Echo);
    const CheckRun run = RunP2PCheck(p.check, relay.Port());
    EXPECT_EQ(run.result, p.success);
    EXPECT_EQ(run.lines, AllStepsPassed());
    EXPECT_EQ(run.posts, 14u);
    EXPECT_TRUE(run.reasons.empty());

    const std::vector<Bytes> pieces = relay.Pieces();
    ASSERT_EQ(pieces.size(), 7u);
    // Each piece must read as step i + 1 in the protocol's own wire form.
    for (size_t i = 0; i < pieces.size(); ++i) {
        const PieceReport r = InspectRelayPiece(pieces[i].data(), pieces[i].size());
        EXPECT_EQ(r.form, p.form) << "step " << i + 1;
        EXPECT_TRUE(r.valid) << "step " << i + 1;
        EXPECT_EQ(r.step, static_cast<int>(i + 1));
    }
}

TEST_P(P2PChecks, AnswerOneByteShortFailsTheFirstStepWithoutResends) {
    const Protocol& p = GetParam();
    // The script gets a piece's index and size and returns how many bytes to echo back. One byte
    // short fails step 1, and the relay must not see a second piece.
    ScriptedRelay relay([](size_t, size_t size) { return static_cast<long>(size) - 1; });
    const CheckRun run = RunP2PCheck(p.check, relay.Port());
    EXPECT_EQ(run.result, p.failure);
    // Step k's line is T(k) followed by T(k + 1) when it passed or T(k + 2) when it failed, with k
    // = 125, 128, and so on. T(125) + T(127) is step 1 failed.
    EXPECT_EQ(run.lines, std::vector<std::string>{T(125) + T(127)});
    EXPECT_EQ(relay.Pieces().size(), 1u);
    const std::string sent = std::to_string(relay.Pieces()[0].size());
    const std::string back = std::to_string(relay.Pieces()[0].size() - 1);
    EXPECT_TRUE(run.ReasonSays({"step 1: ", back + " bytes came back for " + sent + " sent"}))
        << testing::PrintToString(run.reasons);
}

TEST_P(P2PChecks, RelayClosingTheConnectionFailsTheStep) {
    const Protocol& p = GetParam();
    // Full echoes for pieces 0 and 1, then 0, so steps 1 and 2 pass and step 3 ends with its
    // failure text T(133).
    ScriptedRelay relay([](size_t index, size_t size) { return index < 2 ? long(size) : 0L; });
    const CheckRun run = RunP2PCheck(p.check, relay.Port());
    EXPECT_EQ(run.result, p.failure);
    const std::vector<std::string> expected = {T(125) + T(126), T(128) + T(129), T(131) + T(133)};
    EXPECT_EQ(run.lines, expected);
    EXPECT_TRUE(run.ReasonSays({"step 3: the relay closed the connection after 0 of "}))
        << testing::PrintToString(run.reasons);
}

TEST_P(P2PChecks, NothingListeningIsUnreachableAndPostsNothing) {
    const uint16_t port = UnusedLoopbackPort();
    const CheckRun run = RunP2PCheck(GetParam().check, port);
    // A refused connection gives CHECK_RELAY_UNREACHABLE rather than the protocol's own failure,
    // and logs no step.
    EXPECT_EQ(run.result, CHECK_RELAY_UNREACHABLE);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_TRUE(run.ReasonSays(
        {"relay: connecting to 127.0.0.1:" + std::to_string(port) + " failed: Connection refused"}))
        << testing::PrintToString(run.reasons);
}

TEST_P(P2PChecks, UnresolvedRelayNameFailsAndPostsNothing) {
    // The port does not matter: the name fails before any connection. This case ends in the
    // protocol's failure, not in unreachable.
    const CheckRun run = RunP2PCheck(GetParam().check, 8080, kUnresolvableName);
    EXPECT_EQ(run.result, GetParam().failure);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_TRUE(run.ReasonSays({"relay: the name unresolvable relay does not resolve"}));
}

INSTANTIATE_TEST_SUITE_P(Protocols, P2PChecks, testing::ValuesIn(kProtocols),
                         [](const auto& info) { return std::string(info.param.name); });

// How the relay's answer reaches the check, and what the check makes of it. An echo counts once
// all of it has come, in however many pieces, as long as each follows the last within half a
// second; a short one fails the step once that gap has passed.
struct EchoRow {
    const char* name;
    ScriptedRelay::Script relay;
    bool passes;
    std::vector<std::string> lines;
    size_t piecesSent;  // what the relay received: a resend would show here
};

void PrintTo(const EchoRow& row, std::ostream* os) {
    *os << row.name;
}

using Millis = std::chrono::milliseconds;
using Reply = ScriptedRelay::Reply;

// The echo of `size` bytes in three parts, the later ones `gap` apart.
Reply InThreeParts(size_t size, Millis gap) {
    // For a size of 268, the parts are 89, 89 and 90, so any remainder goes into the last part.
    const long third = static_cast<long>(size / 3);
    return {{third}, {third, gap}, {static_cast<long>(size) - 2 * third, gap}};
}

const EchoRow kEchoRows[] = {
    {"OnePiece", [](size_t, size_t size) { return Reply{{long(size)}}; }, true, AllStepsPassed(),
     7},
    {"SeveralPiecesWithinTheGap",
     [](size_t, size_t size) { return InThreeParts(size, Millis(100)); }, true, AllStepsPassed(),
     7},
    {"OneByteShortThenNothing",
     [](size_t, size_t size) { return Reply{{long(size) - 1}}; },
     false,
     {T(125) + T(127)},
     1},
    {"LastByteAfterTheGap",
     [](size_t, size_t size) {
         // 900 ms is past the half-second gap, so the last byte arrives too late and step 1 fails.
         return Reply{{long(size) - 1}, {1, Millis(900)}};
     },
     false,
     {T(125) + T(127)},
     1},
    {"ClosesBeforeTheCount",
     [](size_t, size_t size) {
         // Half the echo, then a zero part that ends the reply before the count is complete.
         return Reply{{long(size) / 2}, {0}};
     },
     false,
     {T(125) + T(127)},
     1},
};

// Combine crosses the three protocols with the five rows: 15 tests.
class EchoInPieces : public testing::TestWithParam<std::tuple<Protocol, EchoRow>> {};

TEST_P(EchoInPieces, CountsTheWholeEchoOnly) {
    const auto& [p, row] = GetParam();
    ScriptedRelay relay(row.relay);
    const CheckRun run = RunP2PCheck(p.check, relay.Port());
    EXPECT_EQ(run.result, row.passes ? p.success : p.failure);
    EXPECT_EQ(run.lines, row.lines);
    EXPECT_EQ(relay.Pieces().size(), row.piecesSent);
}

INSTANTIATE_TEST_SUITE_P(Rows, EchoInPieces,
                         testing::Combine(testing::ValuesIn(kProtocols),
                                          testing::ValuesIn(kEchoRows)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The head says 127.0.0.1:8080 whichever port the relay really listens on.
TEST(P2PProtocol2, SendsOneRequestPerStepWithTheFixedHead) {
    ScriptedRelay relay(ScriptedRelay::Echo);
    // On 8080, the fixed Host header could not be told apart from one built from the real port.
    ASSERT_NE(relay.Port(), 8080);
    ASSERT_EQ(RunP2PCheck(&CCheckEnvironment::CheckP2PProtocol2, relay.Port()).result,
              CHECK_P2P2_OK);
    const std::vector<Bytes> pieces = relay.Pieces();
    const std::vector<Bytes> messages = StepMessages();
    // Each size is the whole request, head plus body. Only the Content-Length digits and the body
    // differ from step to step.
    const size_t sizes[] = {268, 270, 204, 204, 217, 726, 208};
    ASSERT_EQ(pieces.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i + 1);
        const std::string request(pieces[i].begin(), pieces[i].end());
        EXPECT_EQ(request.size(), sizes[i]);
        // The body starts just past the blank line that ends the head.
        const size_t body = request.find("\r\n\r\n") + 4;
        EXPECT_EQ(request.size() - body, messages[i].size());
        EXPECT_EQ(request.substr(0, body),
                  "POST /service HTTP/1.1\r\nAccept: */*\r\nCache-Control: no-cache\r\n"
                  "Connection: Keep-Alive\r\nContent-Length: " +
                      std::to_string(messages[i].size()) +
                      "\r\nHost: 127.0.0.1:8080\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE "
                      "6.0; Windows NT 5.1; SV1;)\r\n\r\n");
    }
}

TEST(P2PProtocol3, EnvelopeThatCannotBeAllocatedFailsTheStepCleanly) {
    ScriptedRelay relay(ScriptedRelay::Echo);
    // Step 1's envelope cannot be allocated, so nothing reaches the relay and step 1 fails.
    FailNextNothrowArrayNew();
    const CheckRun run = RunP2PCheck(&CCheckEnvironment::CheckP2PProtocol3, relay.Port());
    EXPECT_EQ(run.result, CHECK_P2P3_FAILED);
    EXPECT_EQ(run.lines, std::vector<std::string>{T(125) + T(127)});
    EXPECT_TRUE(relay.Pieces().empty());
}

}  // namespace
