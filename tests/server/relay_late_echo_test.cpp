// The relay's late-first-echo mode as a client meets it: the first echo of a connection comes
// after the client's 5 s receive time-out, once the client has sent the step again. About 6 s.
#include <gtest/gtest.h>

#include <chrono>

#include "loopback.h"
#include "relay_modes.h"
#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(RelayModes, LateFirstEchoComesAfterTheTimeOutWithTheResendsEchoBehindIt) {
    ServerProcess server;
    const uint16_t port = StartRelayInMode(server, "late-first-echo");
    ASSERT_NE(port, 0);
    Socket s = ConnectTcp(port);
    const Bytes step = Numbered(68, 1);
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(SendAll(s, step));
    EXPECT_EQ(RecvOnce(s, Millis(5000)).status, RecvStatus::TimedOut);

    ASSERT_TRUE(SendAll(s, step));  // the client's resend
    const Bytes both = RecvCount(s, 2 * step.size(), Millis(3000));
    EXPECT_GE(Clock::now() - sent, Millis(6000));
    Bytes expected = step;
    expected.insert(expected.end(), step.begin(), step.end());
    EXPECT_EQ(both, expected);

    // Later echoes of the connection come at once.
    const Bytes next = Numbered(70, 100);
    ASSERT_TRUE(SendAll(s, next));
    EXPECT_EQ(RecvCount(s, next.size(), Millis(1000)), next);
}

}  // namespace
