// The client's three P2P checks against the real relay of linksurvey-server on loopback:
// every check passes, and the relay reads every envelope of the third check as valid.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "exchange_harness.h"
#include "server/server_process.h"

namespace {

class RealRelay : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(LINKSURVEY_SERVER_BIN)) {
            GTEST_SKIP() << "no server binary at " << LINKSURVEY_SERVER_BIN;
        }
        ASSERT_TRUE(server_.Start({"--relay", "127.0.0.1:0", "--threads", "2"}));
        port_ = server_.Port("relay");
        ASSERT_NE(port_, 0) << "the relay did not say where it listens";
    }

    // The relay counts a piece just after answering it: ask until the counts settle. On a
    // loaded machine that can take a while, so the wait is bounded by time, not by tries.
    std::map<std::string, uint64_t> StatsOnceValidReach(uint64_t valid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::map<std::string, uint64_t> stats = server_.Stats();
        while (stats["relay_envelopes_valid"] < valid &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stats = server_.Stats();
        }
        return stats;
    }

    ServerProcess server_;
    uint16_t port_ = 0;
};

TEST_F(RealRelay, AllThreeProtocolsPassAndEveryEnvelopeReadsValid) {
    for (const Protocol& p : kProtocols) {
        SCOPED_TRACE(p.name);
        const CheckRun run = RunP2PCheck(p.check, port_);
        EXPECT_EQ(run.result, p.success);
        EXPECT_EQ(run.lines, AllStepsPassed());
    }
    // A second envelope check: seven more, each with fresh keys and pad.
    EXPECT_EQ(RunP2PCheck(&CCheckEnvironment::CheckP2PProtocol3, port_).result, CHECK_P2P3_OK);

    std::map<std::string, uint64_t> stats = StatsOnceValidReach(14);
    EXPECT_EQ(stats["relay_envelopes_valid"], 14u);
    EXPECT_EQ(stats["relay_envelopes_invalid"], 0u);
    EXPECT_EQ(stats["relay_connections"], 4u);
}

}  // namespace
