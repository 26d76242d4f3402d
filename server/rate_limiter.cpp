#include "server/rate_limiter.h"

#include <algorithm>
#include <random>

namespace server {
namespace {

uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

}  // namespace

SourceRateLimiter::SourceRateLimiter(double rate, double burst, size_t slots, uint64_t seed)
    : rate_(rate), burst_(std::max(burst, 1.0)), seed_(seed), slots_(std::max<size_t>(slots, 1)) {
    if (seed_ == 0)
        seed_ = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

size_t SourceRateLimiter::SlotIndex(const Key& key) const {
    uint64_t h = seed_;
    for (size_t i = 0; i < key.size(); i += 8) {
        uint64_t part = 0;
        for (size_t j = 0; j < 8; ++j)
            part = part << 8 | key[i + j];
        h = Mix(h ^ part);
    }
    return h % slots_.size();
}

bool SourceRateLimiter::Allow(const asio::ip::address& source, Clock::time_point now) {
    if (rate_ <= 0)
        return true;
    Key key = source.is_v4()
                  ? asio::ip::make_address_v6(asio::ip::v4_mapped, source.to_v4()).to_bytes()
                  : source.to_v6().to_bytes();
    Slot& slot = slots_[SlotIndex(key)];
    if (!slot.used || slot.key != key) {
        slot = Slot{key, true, burst_, now};
    } else {
        double elapsed = std::chrono::duration<double>(now - slot.last).count();
        slot.tokens = std::min(burst_, slot.tokens + std::max(elapsed, 0.0) * rate_);
        slot.last = now;
    }
    if (slot.tokens < 1)
        return false;
    slot.tokens -= 1;
    return true;
}

}  // namespace server
