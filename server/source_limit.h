#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <asio/ip/address.hpp>

namespace server {

// The cap on open TCP connections per source (see SourceKey), so that one address cannot take
// every place under the overall cap. Exact counts: an entry lives while its source has a
// connection open, so the table never holds more entries than there are connections.
// Taken on the listeners' loop, given back from any loop.
class SourceLimit {
public:
    explicit SourceLimit(size_t maxPerSource) : max_(maxPerSource) {}

    bool TryAcquire(const asio::ip::address& source);
    void Release(const asio::ip::address& source);
    size_t Sources();

private:
    const size_t max_;
    std::mutex mutex_;
    std::unordered_map<uint64_t, uint32_t> open_;
};

}  // namespace server
