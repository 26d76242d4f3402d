// The relay's awkward modes as a client's socket on loopback meets them. The late first echo
// waits out a client's 5 s time-out and is in the slow tests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loopback.h"
#include "relay_modes.h"
#include "server_process.h"

namespace {

// Every echo comes as its first half at once and the rest after a pause, byte for byte; a
// single byte cannot be split and comes whole.
TEST(RelayModes, SplitEchoAnswersEveryPieceInTwoHalves) {
    ServerProcess server;
    const uint16_t port = StartRelayInMode(server, "split-echo");
    ASSERT_NE(port, 0);
    Socket s = ConnectTcp(port);
    for (size_t size : {726u, 5u, 1u}) {
        SCOPED_TRACE(size);
        const Bytes piece = Numbered(size, static_cast<uint8_t>(size));
        ASSERT_TRUE(SendAll(s, piece));
        const Received first = RecvOnce(s, Millis(2000), size);
        ASSERT_EQ(first.status, RecvStatus::Data);
        EXPECT_EQ(first.bytes.size(), size > 1 ? size / 2 : 1);
        Bytes echo = first.bytes;
        const Bytes rest = RecvCount(s, size - echo.size(), Millis(2000));
        echo.insert(echo.end(), rest.begin(), rest.end());
        EXPECT_EQ(echo, piece);
    }
}

TEST(RelayModes, EveryModeButTheEchoIsLoggedAtStart) {
    ServerProcess server;
    ASSERT_NE(StartRelayInMode(server, "late-first-echo"), 0);
    EXPECT_TRUE(server.WaitForLine({"event=relay_mode", "mode=late-first-echo"}));
}

}  // namespace
