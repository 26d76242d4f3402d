/*
 * Unit tests for the parts of the server that stand apart from sockets: IsProbeRequest and
 * BuildProbeAnswer on raw bytes, the burst-and-refill SourceRateLimiter, the connection counter
 * SourceLimit, and the stats line from FormatStatsFields. Time is passed in as Clock::time_point
 * values, so the refill arithmetic is checked without sleeping. Both limiters count an IPv6 source
 * by its /64, and SourceLimit counts an IPv4-mapped address as its IPv4 form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/probe_request.h"
#include "server/rate_limiter.h"
#include "server/source_limit.h"
#include "server/stats.h"

namespace server {
namespace {

// The smallest well-formed request: 28 zero bytes, except that bytes 0–1 read big-endian as 28
// (the request's own size) and bytes 2 and 3 are set to 3. The cases below change one of these and
// expect a refusal.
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

// A copy with one byte replaced; index must be below the size, since operator[] does no check.
std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t index, uint8_t value) {
    bytes[index] = value;
    return bytes;
}

// A copy cut short, or padded with zeros, to size.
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

// Only exactly 28 bytes pass, so 27 and 29 fail. Bytes 8 and 9 may be set freely. Writing 28 at
// byte 0 and 0 at byte 1 fails, so the length is read big-endian.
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

// The answer is 8 bytes: a big-endian 8 in bytes 0–1, bytes 2–3 as in the request, then request
// bytes 4–7 copied, so the 0x5a written at byte 7 comes back at byte 7. The static_assert turns an
// answer larger than the request into a compile error.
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

// At rate 2 per second a token takes 500 ms. The burst of 3 is spent at t0. At 400 ms only 0.8 of
// a token is back, so the request is refused; at 600 ms there are 1.2, so one more passes. After
// an hour the bucket still holds only the burst of 3.
TEST(RateLimiter, BurstThenRefillPerSource) {
    SourceRateLimiter limiter(/*rate=*/2, /*burst=*/3, /*sets=*/64, /*seed=*/1);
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

// With a single set both addresses land in it, yet each gets its own burst of 3 and no more in ten
// tries at one instant.
TEST(RateLimiter, SourcesThatShareASetAreEachHeldToTheirOwnRate) {
    SourceRateLimiter limiter(/*rate=*/1, /*burst=*/3, /*sets=*/1, /*seed=*/1);
    auto a = asio::ip::make_address("192.0.2.1");
    auto b = asio::ip::make_address("192.0.2.2");
    int allowedA = 0, allowedB = 0;
    for (int i = 0; i < 10; ++i) {
        allowedA += limiter.Allow(a, Clock::time_point{}) ? 1 : 0;
        allowedB += limiter.Allow(b, Clock::time_point{}) ? 1 : 0;
    }
    EXPECT_EQ(allowedA, 3);
    EXPECT_EQ(allowedB, 3);
}

// More sources than the table holds: the active ones keep their buckets, the rest share one,
// and a place frees up only when a source has gone quiet.
TEST(RateLimiter, AFloodOfNewSourcesNeitherResetsNorPushesOutActiveOnes) {
    // All kWays places of the one set are taken and emptied at t0. The hundred newcomers find no
    // place and share one bucket with a burst of 2, and source 0 is still refused at 2 ms. By 1500
    // ms source 0 has 1.5 tokens again.
    SourceRateLimiter limiter(/*rate=*/1, /*burst=*/2, /*sets=*/1, /*seed=*/1);
    auto address = [](int i) { return asio::ip::make_address("10.0.0." + std::to_string(i)); };
    Clock::time_point t0{};
    for (size_t i = 0; i < SourceRateLimiter::kWays; ++i) {
        EXPECT_TRUE(limiter.Allow(address(i), t0));
        EXPECT_TRUE(limiter.Allow(address(i), t0));
        EXPECT_FALSE(limiter.Allow(address(i), t0));
    }
    int newcomers = 0;
    for (int i = 100; i < 200; ++i)
        newcomers += limiter.Allow(address(i), t0 + std::chrono::milliseconds(1)) ? 1 : 0;
    EXPECT_EQ(newcomers, 2) << "the newcomers share one bucket";
    EXPECT_FALSE(limiter.Allow(address(0), t0 + std::chrono::milliseconds(2)));

    // Source 0 keeps asking; the others go quiet long enough to fill up again.
    Clock::time_point later = t0 + std::chrono::seconds(3);
    EXPECT_TRUE(limiter.Allow(address(0), t0 + std::chrono::milliseconds(1500)));
    EXPECT_TRUE(limiter.Allow(address(250), later));
    EXPECT_TRUE(limiter.Allow(address(250), later));
    EXPECT_FALSE(limiter.Allow(address(250), later)) << "a place of its own, with a full bucket";
}

// The first two addresses share the /64 2001:db8:0:0 and spend its burst of 2, so the third is
// refused. 2001:db8:0:1::1 lies in another /64 and has its own bucket.
TEST(RateLimiter, CountsAnIpv6SourceByItsSlash64) {
    SourceRateLimiter limiter(/*rate=*/1, /*burst=*/2, /*sets=*/64, /*seed=*/1);
    Clock::time_point t0{};
    EXPECT_TRUE(limiter.Allow(asio::ip::make_address("2001:db8::1"), t0));
    EXPECT_TRUE(limiter.Allow(asio::ip::make_address("2001:db8::ffff:2"), t0));
    EXPECT_FALSE(limiter.Allow(asio::ip::make_address("2001:db8::3"), t0));
    EXPECT_TRUE(limiter.Allow(asio::ip::make_address("2001:db8:0:1::1"), t0));
}

TEST(SourceLimit, CapsEachSourceApartAndGivesPlacesBack) {
    SourceLimit limit(2);
    auto a = asio::ip::make_address("192.0.2.1");
    auto aMapped = asio::ip::make_address("::ffff:192.0.2.1");
    auto b = asio::ip::make_address("192.0.2.2");
    auto v6 = asio::ip::make_address("2001:db8::1");
    auto v6SameNet = asio::ip::make_address("2001:db8::2");
    EXPECT_TRUE(limit.TryAcquire(a));
    EXPECT_TRUE(limit.TryAcquire(aMapped));
    EXPECT_FALSE(limit.TryAcquire(a)) << "the mapped form is the same source";
    EXPECT_TRUE(limit.TryAcquire(b));
    EXPECT_TRUE(limit.TryAcquire(v6));
    EXPECT_TRUE(limit.TryAcquire(v6SameNet));
    EXPECT_FALSE(limit.TryAcquire(asio::ip::make_address("2001:db8::3")));
    limit.Release(a);
    EXPECT_TRUE(limit.TryAcquire(a));
    for (const auto& source : {a, a, b, v6, v6SameNet})
        limit.Release(source);
    EXPECT_EQ(limit.Sources(), 0u) << "no entry outlives its source's connections";
}

// Uses the two-argument constructor: with a rate of 0 and a burst of 1, a thousand requests still
// pass at one instant.
TEST(RateLimiter, ZeroRateMeansNoLimit) {
    SourceRateLimiter limiter(0, 1);
    auto a = asio::ip::make_address("127.0.0.1");
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(limiter.Allow(a, Clock::time_point{}));
}

// Fields come in a fixed order as key=value, separated by single spaces; relayActive reads 1 after
// Add(2) and Sub().
TEST(Stats, FieldNamesAreTheOnesParsersRelyOn) {
    ServerStats stats;
    stats.relayEnvelopesValid.Add(7);
    stats.relayActive.Add(2);
    stats.relayActive.Sub();
    EXPECT_EQ(FormatStatsFields(stats),
              "home_requests=0 tracker_probes=0 tracker_ignored=0 tracker_rate_limited=0 "
              "agent_connections=0 agent_probes=0 relay_connections=0 relay_active=1 "
              "relay_bytes=0 relay_envelopes_valid=7 relay_envelopes_invalid=0 errors=0 "
              "rejected=0 rejected_per_source=0 request_timeouts=0 callback_requests=0 "
              "callback_refused=0 callback_dropped=0");
}

}  // namespace
}  // namespace server
