#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include <asio/ip/address.hpp>

namespace server {

// Token bucket per source address in a fixed table: memory stays the same whatever the sources.
// A source hashes to one slot (keyed, so an outsider cannot aim at a slot); a new source takes
// the slot over. Under a flood from many sources that only weakens the limit, and the tracker's
// answers are never larger than the requests, so nothing is gained by spoofing.
// One limiter per socket, used from one thread.
class SourceRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // rate: tokens per second (0: no limit); burst: bucket size.
    SourceRateLimiter(double rate, double burst, size_t slots = 4096, uint64_t seed = 0);

    bool Allow(const asio::ip::address& source, Clock::time_point now);

private:
    using Key = std::array<uint8_t, 16>;
    struct Slot {
        Key key{};
        bool used = false;
        double tokens = 0;
        Clock::time_point last{};
    };

    size_t SlotIndex(const Key& key) const;

    double rate_;
    double burst_;
    uint64_t seed_;
    std::vector<Slot> slots_;
};

}  // namespace server
