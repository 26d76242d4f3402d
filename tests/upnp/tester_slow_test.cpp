/*
 * Times whole mapping tests on the real clock against the loopback fake gateway. With searches
 * left unanswered, the test fails after five 2-second passes, about ten seconds. With an answering
 * gateway, it succeeds after a single pause.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tester_fixture.h"

namespace {

// On the real clock: the five 2-second passes are what the user waits for.
class TesterTimingTest : public TesterFixture {};

TEST_F(TesterTimingTest, NoAnsweringGatewayFailsInAboutTenSeconds) {
    gateway_.SetSearchReply([](const std::string&) { return std::string{}; });
    CUpnp& upnp = Tester(nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TestMapping(upnp), -1);
    double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, 10.0);
    EXPECT_LT(elapsed, 11.5);
}

TEST_F(TesterTimingTest, SuccessTakesOnePause) {
    CUpnp& upnp = Tester(nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TestMapping(upnp), 0);
    double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 3.0);
}

}  // namespace
