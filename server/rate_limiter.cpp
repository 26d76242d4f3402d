/*
 * Gives each source a token bucket in a fixed table. Allow maps the source to a key, hashes the
 * key with the seed to a set, finds or claims an entry there through Find, and charges one token
 * in Take, falling back to the set's spare bucket when every entry in the set is active.
 */
#include "server/rate_limiter.h"

#include <algorithm>
#include <random>

#include "server/source_key.h"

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

SourceRateLimiter::SourceRateLimiter(double rate, double burst, size_t sets, uint64_t seed)
    : rate_(rate),
      burst_(std::max(burst, 1.0)),
      refillTime_(rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(burst_ / rate))
                           : Clock::duration::zero()),
      seed_(seed),
      sets_(std::max<size_t>(sets, 1)),
      entries_(rate > 0 ? sets_ * kWays : 0),
      spare_(rate > 0 ? sets_ : 0, Bucket{burst_, {}}) {
    // A zero seed means draw a random one, so the set of a given key cannot be predicted in
    // advance.
    if (seed_ == 0)
        seed_ = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

size_t SourceRateLimiter::SetIndex(uint64_t key) const {
    return Mix(seed_ ^ Mix(key)) % sets_;
}

SourceRateLimiter::Entry* SourceRateLimiter::Find(Entry* set, uint64_t key, Clock::time_point now) {
    Entry* free = nullptr;
    for (size_t i = 0; i < kWays; ++i) {
        Entry& entry = set[i];
        if (entry.used && entry.key == key)
            return &entry;
        // An entry idle for at least refillTime_ would be full by now, so giving it to a new key
        // with a full bucket costs its old owner nothing.
        if (!free && (!entry.used || now - entry.bucket.last >= refillTime_))
            free = &entry;
    }
    if (free)
        *free = Entry{key, true, Bucket{burst_, now}};
    return free;
}

bool SourceRateLimiter::Take(Bucket& bucket, Clock::time_point now) {
    double elapsed = std::chrono::duration<double>(now - bucket.last).count();
    // Example: at rate 10 with 0.5 tokens, 0.1 s later there are 1.5, the request passes and 0.5
    // remain. A clock reading earlier than last adds nothing, and last never moves back.
    bucket.tokens = std::min(burst_, bucket.tokens + std::max(elapsed, 0.0) * rate_);
    bucket.last = std::max(bucket.last, now);
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    return true;
}

bool SourceRateLimiter::Allow(const asio::ip::address& source, Clock::time_point now) {
    if (rate_ <= 0)
        return true;
    const uint64_t key = SourceKey(source);
    const size_t set = SetIndex(key);
    Entry* entry = Find(&entries_[set * kWays], key, now);
    return Take(entry ? entry->bucket : spare_[set], now);
}

}  // namespace server
