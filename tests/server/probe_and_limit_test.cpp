#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/probe_request.h"
#include "server/rate_limiter.h"
#include "server/stats.h"

namespace server {
namespace {

std::vector<uint8_t> Probe() {
    std::vector<uint8_t> p(28, 0);
    p[1] = 28;
    p[2] = 3;
    p[3] = 3;
    return p;
}

struct ProbeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool isProbe;
};

std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t index, uint8_t value) {
    bytes[index] = value;
    return bytes;
}

std::vector<uint8_t> Resized(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

void PrintTo(const ProbeCase& row, std::ostream* os) {
    *os << row.name;
}

class ProbeRequestTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeRequestTest, Recognises) {
    const ProbeCase& c = GetParam();
    EXPECT_EQ(IsProbeRequest(c.bytes.data(), c.bytes.size()), c.isProbe);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeRequestTest,
    testing::Values(ProbeCase{"EmptyPeerId", Probe(), true},
                    ProbeCase{"WithPeerId", With(With(Probe(), 8, 'A'), 9, 'B'), true},
                    ProbeCase{"OneShort", Resized(Probe(), 27), false},
                    ProbeCase{"OneLong", Resized(Probe(), 29), false},
                    ProbeCase{"Empty", {}, false},
                    ProbeCase{"LengthFieldLittleEndian", With(With(Probe(), 0, 28), 1, 0), false},
                    ProbeCase{"WrongMagic", With(Probe(), 3, 4), false}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST(ProbeAnswer, IsShortAndEchoesTheRequestWord) {
    std::vector<uint8_t> probe = With(Probe(), 7, 0x5a);
    uint8_t answer[kProbeAnswerSize];
    BuildProbeAnswer(probe.data(), answer);
    static_assert(kProbeAnswerSize <= kProbeRequestSize, "the tracker must never amplify");
    const uint8_t expected[] = {0, 8, 3, 3, 0, 0, 0, 0x5a};
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 8),
              std::vector<uint8_t>(expected, expected + 8));
}

using Clock = SourceRateLimiter::Clock;

TEST(RateLimiter, BurstThenRefillPerSource) {
    SourceRateLimiter limiter(/*rate=*/2, /*burst=*/3, /*slots=*/64, /*seed=*/1);
    auto a = asio::ip::make_address("192.0.2.1");
    auto b = asio::ip::make_address("2001:db8::1");
    Clock::time_point t0{};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.Allow(a, t0)) << i;
    EXPECT_FALSE(limiter.Allow(a, t0));
    EXPECT_TRUE(limiter.Allow(b, t0)) << "another source has its own bucket";
    EXPECT_FALSE(limiter.Allow(a, t0 + std::chrono::milliseconds(400)));
    EXPECT_TRUE(limiter.Allow(a, t0 + std::chrono::milliseconds(600)));
    // A long silence refills only up to the burst.
    Clock::time_point later = t0 + std::chrono::hours(1);
    int allowed = 0;
    while (limiter.Allow(a, later))
        ++allowed;
    EXPECT_EQ(allowed, 3);
}

TEST(RateLimiter, ZeroRateMeansNoLimit) {
    SourceRateLimiter limiter(0, 1);
    auto a = asio::ip::make_address("127.0.0.1");
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(limiter.Allow(a, Clock::time_point{}));
}

TEST(Stats, FieldNamesAreTheOnesParsersRelyOn) {
    ServerStats stats;
    stats.relayEnvelopesValid.Add(7);
    stats.relayActive.Add(2);
    stats.relayActive.Sub();
    EXPECT_EQ(FormatStatsFields(stats),
              "home_requests=0 tracker_probes=0 tracker_ignored=0 tracker_rate_limited=0 "
              "agent_connections=0 agent_probes=0 relay_connections=0 relay_active=1 "
              "relay_bytes=0 relay_envelopes_valid=7 relay_envelopes_invalid=0 errors=0 "
              "rejected=0");
}

}  // namespace
}  // namespace server
