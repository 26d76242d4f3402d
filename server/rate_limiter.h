#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <asio/ip/address.hpp>

namespace server {

// Token bucket per source (see SourceKey) in a table of fixed size: memory stays the same
// whatever the sources. A source hashes (keyed, so an outsider cannot aim) to a set of a few
// entries. It keeps its entry while it is active; only an entry silent long enough to have
// filled up again is handed to a new source, which loses nothing, because a full bucket is
// what a new source gets. A source that finds its set full of active ones shares the set's
// spare bucket with the others in that position. So under a flood from more sources than the
// table holds no source ever gets more than the rate, the active ones are not pushed out, and
// a new source still gets answers while the spare bucket has tokens.
// One limiter per socket, used from one thread.
class SourceRateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kWays = 8;

    // rate: tokens per second (0: no limit); burst: bucket size; sets of kWays entries.
    SourceRateLimiter(double rate, double burst, size_t sets = 2048, uint64_t seed = 0);

    bool Allow(const asio::ip::address& source, Clock::time_point now);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point last{};
    };
    struct Entry {
        uint64_t key = 0;
        bool used = false;
        Bucket bucket;
    };

    size_t SetIndex(uint64_t key) const;
    // The entry of `key` in its set, a free one for it, or null when the set is full.
    Entry* Find(Entry* set, uint64_t key, Clock::time_point now);
    bool Take(Bucket& bucket, Clock::time_point now);

    double rate_;
    double burst_;
    Clock::duration refillTime_;  // from empty to full
    uint64_t seed_;
    size_t sets_;
    std::vector<Entry> entries_;
    std::vector<Bucket> spare_;  // one per set
};

}  // namespace server
